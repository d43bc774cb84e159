/*
 * Runs a multi-page dialog as a stack of pages with Back, Next, Finish and Cancel below it.
 * Leaving a page through Back, Next or Finish first stores its controls, then asks the page what
 * happens next; Go turns the answer to Back or Next into a page change. SetActivePage does the
 * reverse on arrival, filling the controls before the page sets itself up. The sheet keeps two
 * lists: m_pages holds the pages it must delete, m_shown those it can navigate to. Default page
 * order depends on a route that GetRoute gathers from answers held in several pages.
 */
#include "SurveyWizard.h"
#include "WizardPages.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

// The text box takes no space when the text is empty. The text must not be null, as its first
// character is read.
CWizardPage::CWizardPage(int idd, const char* caption, const char* text) : m_idd(idd), m_caption(caption)
{
    auto* layout = new QVBoxLayout(this);
    m_text = new QTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setPlainText(QString::fromUtf8(text));
    m_text->setMaximumHeight(110);
    m_text->setVisible(*text != 0);
    m_body = new QWidget(this);
    layout->addWidget(m_text);
    layout->addWidget(m_body, 1);
}

void CWizardPage::SetText(const char* text)
{
    m_text->setPlainText(QString::fromUtf8(text));
    m_text->setVisible(*text != 0);
}

int CWizardPage::OnSetActive()
{
    // A page not yet attached to a sheet has no buttons to set.
    if (m_pSheet)
        m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return 1;
}

// Without a sheet the page falls back to a default route.
WizardRoute CWizardPage::Route() const { return m_pSheet ? m_pSheet->GetRoute() : WizardRoute{}; }

int CWizardPage::OnWizardNext() { return SurveyWizardNext(m_idd, Route()); }

int CWizardPage::OnWizardBack() { return SurveyWizardBack(m_idd, Route()); }

CSurveyWizard::CSurveyWizard(const char* caption, QWidget* parent, int firstPage)
    : QDialog(parent), m_firstPage(firstPage)
{
    setWindowTitle(QString::fromUtf8(caption));
    m_welcome = new CWizardWelcome;
    m_filePage = new CWizardFilePage;
    m_gpsPage = new CWizardGpsPage;
    m_gpsDispPage = new CWizardGpsDispPage;
    m_magPage = new CWizardMagPage;
    m_calibPage = new CWizardCalibPage;
    m_intYesPage = new CWizardIntYesPage;
    m_intPage = new CSurveyIntPage;
    m_offsetsPage = new CSurveyOffsetsPage;
    m_simpleOffsetPage = new CSurveySimpleOffsetPage;
    m_columnsPage = new CWizardColumnsPage;
    m_slotsPage = new CWizardSlotsPage;
    m_slotDispPage = new CWizardSlotDispPage;
    m_slotDispH12Page = new CWizardSlotDispH12Page;
    m_printerPage = new CWizardPrinterPage;
    m_printGdiPage = new CWizardPrintGDIPage;
    m_finishPage = new CWizardFinishPage;
    // The simple layback page sits before the full one.
    m_pages = {m_welcome,      m_filePage,         m_gpsPage,     m_gpsDispPage, m_magPage,       m_calibPage,
               m_intYesPage,   m_intPage,          m_simpleOffsetPage, m_offsetsPage, m_columnsPage, m_slotsPage,
               m_slotDispPage, m_slotDispH12Page,  m_printerPage, m_printGdiPage, m_finishPage};

    m_captionLabel = new QLabel(this);
    QFont f = m_captionLabel->font();
    f.setBold(true);
    m_captionLabel->setFont(f);
    m_stack = new QStackedWidget(this);
    for (CWizardPage* p : m_pages) {
        p->m_pSheet = this;
        m_stack->addWidget(p);
    }
    // Must be set before SetActivePage below, because FirstPage and FindPage look only in this
    // list.
    m_shown = m_pages;
    m_backButton = new QPushButton("< Back", this);
    m_nextButton = new QPushButton("Next >", this);
    m_finishButton = new QPushButton("Finish", this);
    m_cancelButton = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {m_backButton, m_nextButton, m_finishButton, m_cancelButton}) {
        // Keeps Enter in an edit field from pressing one of these buttons, which a dialog would
        // otherwise do.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_captionLabel);
    layout->addWidget(m_stack, 1);
    layout->addLayout(buttons);
    connect(m_backButton, &QPushButton::clicked, this, [this] { OnBack(); });
    connect(m_nextButton, &QPushButton::clicked, this, [this] { OnNext(); });
    connect(m_finishButton, &QPushButton::clicked, this, [this] { OnFinish(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { reject(); });
    resize(640, 480);
    SetActivePage(FirstPage());
}

CSurveyWizard::~CSurveyWizard()
{
    // Pages go in reverse member order.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        // Deleting a page also detaches it from its Qt parent, so the stack will not delete it a
        // second time.
        m_stack->removeWidget(*it);
        delete *it;
    }
}

int CSurveyWizard::DoModal()
{
    // Each run starts on the first page with its buttons.
    SetActivePage(FirstPage());
    return exec() == QDialog::Accepted ? ID_WIZFINISH : 2;
}

void CSurveyWizard::SetWizardButtons(int flags)
{
    m_backButton->setEnabled(flags & PSWIZB_BACK);
    // Finish takes Next's place, as in a wizard there is one way forward.
    const bool finish = flags & PSWIZB_FINISH;
    m_nextButton->setVisible(!finish);
    m_nextButton->setEnabled(flags & PSWIZB_NEXT);
    m_finishButton->setVisible(finish);
    m_finishButton->setEnabled(finish);
}

int CSurveyWizard::FirstPage() const
{
    // An index outside the list falls back to the first page: with 17 pages shown, 17 or -1 gives
    // 0. The list must not be empty.
    const int first = m_firstPage >= 0 && m_firstPage < static_cast<int>(m_shown.size()) ? m_firstPage : 0;
    return m_shown[first]->IDD();
}

CWizardPage* CSurveyWizard::GetActivePage() const { return static_cast<CWizardPage*>(m_stack->currentWidget()); }

CWizardPage* CSurveyWizard::FindPage(int idd) const
{
    for (CWizardPage* p : m_shown)
        if (p->IDD() == idd)
            return p;
    return nullptr;
}

// Replaces the pages on show. The old ones stay in m_pages, so GetRoute can still read them and
// the destructor still deletes them. Pass pages the sheet does not hold yet, because each is
// appended to m_pages and deleted once per entry.
void CSurveyWizard::ShowPages(const std::vector<CWizardPage*>& pages)
{
    for (CWizardPage* p : m_shown)
        m_stack->removeWidget(p);
    for (CWizardPage* p : pages) {
        p->m_pSheet = this;
        m_stack->addWidget(p);
        m_pages.push_back(p);
    }
    m_shown = pages;
    // The old index referred to the previous list.
    m_firstPage = 0;
    SetActivePage(FirstPage());
}

// An id that is not among the shown pages returns false and leaves the current page up.
bool CSurveyWizard::SetActivePage(int idd)
{
    CWizardPage* page = FindPage(idd);
    if (!page)
        return false;
    m_stack->setCurrentWidget(page);
    m_captionLabel->setText(QString::fromUtf8(page->Caption()));
    page->DoDataExchange(true);
    page->OnSetActive();
    return true;
}

WizardRoute CSurveyWizard::GetRoute() const
{
    WizardRoute r;
    r.hardwareType = m_magPage->m_nType;
    r.realTimeLayback = m_intYesPage->m_bRealTime;
    r.predefinedLayout = m_slotsPage->m_bPredefined;
    // The cast is needed because GetRouteMethodPage is not const; a derived sheet overrides it to
    // supply its own answer.
    r.routeMethodPage = const_cast<CSurveyWizard*>(this)->GetRouteMethodPage();
    return r;
}

// A result of -1 stays on the page, 0 moves by step within m_shown, and anything else is the id of
// the page to open. From index 2, step 1 opens index 3; from index 0, step -1 gives -1 and nothing
// happens.
void CSurveyWizard::Go(int result, int step)
{
    if (result == -1)
        return;
    int target = result;
    if (result == 0) {
        const auto at = std::find(m_shown.begin(), m_shown.end(), GetActivePage());
        const long i = (at - m_shown.begin()) + step;
        if (at == m_shown.end() || i < 0 || i >= static_cast<long>(m_shown.size()))
            return;
        target = m_shown[i]->IDD();
    }
    SetActivePage(target);
}

void CSurveyWizard::OnNext()
{
    CWizardPage* page = GetActivePage();
    // Stored first, since the page's decision may depend on what was just entered.
    page->DoDataExchange(false);
    Go(page->OnWizardNext(), 1);
}

void CSurveyWizard::OnBack()
{
    CWizardPage* page = GetActivePage();
    page->DoDataExchange(false);
    Go(page->OnWizardBack(), -1);
}

void CSurveyWizard::OnFinish()
{
    CWizardPage* page = GetActivePage();
    page->DoDataExchange(false);
    // A page that returns false keeps the dialog open.
    if (page->OnWizardFinish())
        accept();
}
