/*
 * Collects the settings and GPS files of a route assessment, and shows the progress while a
 * caller's loop does the work. The caller fills the public fields before the settings window is
 * first shown; showEvent copies them into the controls, and accept copies them back once both
 * numbers can be read. Changes to the file list or the action end in UpdateControls, which decides
 * what can be clicked. The progress window has no loop of its own: the caller keeps calling
 * SetPos, which handles waiting events and hands back the cancel flag.
 */
#include "map/dialogs/RouteAssessmentDlg.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/StringDecode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QElapsedTimer>
#include <QPushButton>
#include <QVBoxLayout>

// Handles events for the whole thread, not just for the window passed, so other slots can run and
// change state before this returns.
void PumpMessages(QWidget*) { QCoreApplication::processEvents(QEventLoop::AllEvents); }

CRouteAssessmentDlg::CRouteAssessmentDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Route Assessment..."));
    auto* grid = new QGridLayout(this);
    m_swath = new QLineEdit(this);
    m_separation = new QLineEdit(this);
    m_unit1 = new QLabel(this);
    m_unit2 = new QLabel(this);
    m_rule = new QComboBox(this);
    m_action = new QComboBox(this);
    m_action->addItems({QStringLiteral("Mark complete routes as \"DONE\""), QStringLiteral("REMOVE COMPLETE ROUTES"),
                        QStringLiteral("STATISTICS ONLY")});
    m_files = new QListWidget(this);
    m_files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_files->setMinimumWidth(480);
    m_disable = new QCheckBox(QStringLiteral("Disable complete routes for selection"), this);
    m_noEnds = new QCheckBox(QStringLiteral("Do not count  route ends"), this);
    m_add = new QPushButton(QStringLiteral("Add..."), this);
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_removeAll = new QPushButton(QStringLiteral("Remove all"), this);
    m_default = new QPushButton(QStringLiteral("Set Default GPS file"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise; Enter in a number field
    // could then press one of these instead of OK.
    for (QPushButton* b : {m_add, m_remove, m_removeAll, m_default})
        b->setAutoDefault(false);

    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Navigation (GPS) files:"), this), row++, 0, 1, 3);
    grid->addWidget(m_files, row, 0, 4, 3);
    grid->addWidget(m_add, row, 3);
    grid->addWidget(m_remove, row + 1, 3);
    grid->addWidget(m_removeAll, row + 2, 3);
    grid->addWidget(m_default, row + 3, 3);
    row += 4;
    grid->addWidget(new QLabel(QStringLiteral("Parsing rule:"), this), row, 0);
    grid->addWidget(m_rule, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Swath width +/-,"), this), row, 0);
    grid->addWidget(m_unit1, row, 1);
    grid->addWidget(m_swath, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Maximum separation along route,"), this), row, 0);
    grid->addWidget(m_unit2, row, 1);
    grid->addWidget(m_separation, row++, 2);
    grid->addWidget(m_noEnds, row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("ACTION:"), this), row, 0);
    grid->addWidget(m_action, row++, 1, 1, 2);
    grid->addWidget(m_disable, row++, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    grid->addWidget(buttons, row, 0, 1, 4);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRouteAssessmentDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRouteAssessmentDlg::reject);

    connect(m_add, &QPushButton::clicked, this, &CRouteAssessmentDlg::OnAdd);
    connect(m_remove, &QPushButton::clicked, this, &CRouteAssessmentDlg::OnRemove);
    connect(m_removeAll, &QPushButton::clicked, this, &CRouteAssessmentDlg::OnRemoveAll);
    connect(m_default, &QPushButton::clicked, this, &CRouteAssessmentDlg::OnSetDefault);
    connect(m_files, &QListWidget::itemSelectionChanged, this, &CRouteAssessmentDlg::UpdateControls);
    connect(m_action, &QComboBox::currentIndexChanged, this, &CRouteAssessmentDlg::UpdateControls);

    // A cancelled file dialog gives an empty list, and OnAdd then adds nothing.
    chooseFiles = [this] {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QString(), QString(), QStringLiteral("Varnok GPS log files (*.GPS.*);;All files (*)"));
        std::vector<std::string> paths;
        for (const QString& p : chosen)
            paths.push_back(EncodeCoreText(p));
        return paths;
    };
}

void CRouteAssessmentDlg::showEvent(QShowEvent* event)
{
    // Only the first showing fills the controls: a second one would list the rules and files twice
    // and undo the user's edits. Fields set after that no longer reach the controls.
    if (!m_shown) {
        m_shown = true;
        const QString unit = feet ? QStringLiteral("f:") : QStringLiteral("m:");
        m_unit1->setText(unit);
        m_unit2->setText(unit);
        for (const std::string& name : ruleNames)
            m_rule->addItem(DecodeCoreText(name));
        for (const std::string& file : files)
            m_files->addItem(DecodeCoreText(file));
        ShowDouble(m_swath, swath);
        ShowDouble(m_separation, maxSeparation);
        // An index outside the rules is ignored, which leaves the first rule selected, if there is
        // one.
        if (ruleIndex >= 0 && ruleIndex < m_rule->count())
            m_rule->setCurrentIndex(ruleIndex);
        m_action->setCurrentIndex(action >= 0 && action < 3 ? action : 0);
        m_disable->setChecked(disableComplete != 0);
        m_noEnds->setChecked(doNotCountEnds != 0);
        UpdateControls();
    }
    QDialog::showEvent(event);
}

void CRouteAssessmentDlg::UpdateControls()
{
    const bool any = m_files->count() > 0;
    m_ok->setEnabled(any);
    m_removeAll->setEnabled(any);
    m_remove->setEnabled(!m_files->selectedItems().isEmpty());
    // Goes only with action 0, marking routes as done. The box keeps its check while greyed, and
    // accept stores it whatever the action.
    m_disable->setEnabled(m_action->currentIndex() == 0);
    m_default->setEnabled(!defaultFile.empty());
}

void CRouteAssessmentDlg::OnAdd()
{
    // Chosen paths go after those already listed; one that is there already is listed again.
    for (const std::string& path : chooseFiles())
        m_files->addItem(DecodeCoreText(path));
    UpdateControls();
}

void CRouteAssessmentDlg::OnRemove()
{
    // selectedItems() returns a list of its own, so the loop is not upset when deleting an item
    // also takes it out of the widget.
    for (QListWidgetItem* item : m_files->selectedItems())
        delete item;
    UpdateControls();
}

void CRouteAssessmentDlg::OnRemoveAll()
{
    m_files->clear();
    UpdateControls();
}

void CRouteAssessmentDlg::OnSetDefault()
{
    // The default file replaces the whole list rather than joining it.
    m_files->clear();
    m_files->addItem(DecodeCoreText(defaultFile));
    UpdateControls();
}

void CRouteAssessmentDlg::accept()
{
    // Both numbers are read into copies first: if the second fails after the first was read, the
    // window stays open and no field has changed.
    double s = swath, m = maxSeparation;
    if (!ReadDouble(m_swath, s) || !ReadDouble(m_separation, m))
        return;
    swath = s;
    maxSeparation = m;
    // With no rules the combo box reports -1, which is stored as 0, the same as for the first
    // rule.
    ruleIndex = m_rule->currentIndex() < 0 ? 0 : m_rule->currentIndex();
    action = m_action->currentIndex();
    disableComplete = m_disable->isChecked() ? 1 : 0;
    doNotCountEnds = m_noEnds->isChecked() ? 1 : 0;
    // While the window is open the list widget holds the true list, so the vector is rebuilt from
    // it in the order shown.
    files.clear();
    for (int i = 0; i < m_files->count(); ++i)
        files.push_back(EncodeCoreText(m_files->item(i)->text()));
    QDialog::accept();
}

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Assesing routes..."));
    auto* layout = new QVBoxLayout(this);
    m_bar = new QProgressBar(this);
    m_bar->setMinimumWidth(300);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &CProgressDlg::reject);
}

void CProgressDlg::Create()
{
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    setModal(false);
    show();
}

// The flag is read after the events are handled, so a Cancel clicked during this very call is
// already in its result.
int CProgressDlg::SetPos(int percent)
{
    if (m_bar->value() != percent)
        m_bar->setValue(percent);
    // a line takes microseconds: pumping after each would be most of the work
    if (!m_pumped.isValid() || m_pumped.elapsed() >= 30) {
        // The timer is invalid until first started, so the first call handles events at once and
        // the window gets painted. With calls 10 ms apart, the 1st, 4th and 7th do it.
        PumpMessages(this);
        // Started after the events are handled, so a slow handler does not use up the next 30 ms
        // of work.
        m_pumped.start();
    }
    return cancelled;
}

// Cancel (and Escape) only raise the flag: the reading loop closes the window.
void CProgressDlg::reject() { cancelled = 1; }
