#pragma once
// The survey wizard: a sheet of stacked pages with Back, Next, Finish and
// Cancel. Pages decide where their buttons lead (WizardNavigation.h); the sheet
// keeps no history. The wizard only collects answers: the application reads
// them out of the pages after Finish. UI thread only.
#include "wizard/WizardNavigation.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class CSurveyWizard;

// Wizard button flags of SetWizardButtons.
constexpr int PSWIZB_BACK = 1;
constexpr int PSWIZB_NEXT = 2;
constexpr int PSWIZB_FINISH = 4;
// What DoModal returns after Finish; Cancel gives IDCANCEL.
constexpr int ID_WIZFINISH = 12325;

// One page: its template number, caption and explanatory text, and the hooks
// the sheet calls. OnWizardNext/OnWizardBack return 0 for the neighbour in the
// sheet's order, -1 to stay, or the template number of the page to show.
class CWizardPage : public QWidget
{
    Q_OBJECT
public:
    CWizardPage(int idd, const char* caption, const char* text = "");

    int IDD() const { return m_idd; }
    const std::string& Caption() const { return m_caption; }

    // The sheet calls OnSetActive when the page comes up; the default shows
    // Back and Next.
    virtual int OnSetActive();
    virtual int OnWizardNext();
    virtual int OnWizardBack();
    // False keeps the wizard open.
    virtual bool OnWizardFinish() { return true; }
    // Copies between the answers and the controls (toControls false: read them).
    virtual void DoDataExchange(bool /*toControls*/) {}
    // Replaces the explanatory text.
    void SetText(const char* text);

    CSurveyWizard* m_pSheet = nullptr;

protected:
    // The page's own controls go here, under the explanatory text.
    QWidget* Body() { return m_body; }
    WizardRoute Route() const;

private:
    int m_idd;
    std::string m_caption;
    QTextEdit* m_text;
    QWidget* m_body;
};

class CWizardWelcome;
class CWizardFilePage;
class CWizardGpsPage;
class CWizardGpsDispPage;
class CWizardMagPage;
class CWizardCalibPage;
class CWizardIntYesPage;
class CSurveyIntPage;
class CSurveyOffsetsPage;
class CSurveySimpleOffsetPage;
class CWizardColumnsPage;
class CWizardSlotsPage;
class CWizardSlotDispPage;
class CWizardSlotDispH12Page;
class CWizardPrinterPage;
class CWizardPrintGDIPage;
class CWizardFinishPage;

class CSurveyWizard : public QDialog
{
public:
    CSurveyWizard(const char* caption, QWidget* parent, int firstPage);
    ~CSurveyWizard() override;

    // The template number of the page after the GPS page: 0 the next in
    // order, -1 the GPS page is the last page shown.
    virtual int GetRouteMethodPage() { return 0; }

    // ID_WIZFINISH after Finish, IDCANCEL otherwise.
    int DoModal();
    void SetWizardButtons(int flags);
    // The page shown now and moving there by template number (false: no such page).
    CWizardPage* GetActivePage() const;
    bool SetActivePage(int idd);
    CWizardPage* FindPage(int idd) const;
    // The answers that steer the navigation, read from the pages that own them.
    WizardRoute GetRoute() const;

    // The buttons, for the pages' tests and for the application's walk.
    QPushButton* m_backButton;
    QPushButton* m_nextButton;
    QPushButton* m_finishButton;
    QPushButton* m_cancelButton;
    QLabel* m_captionLabel;

    CWizardWelcome* m_welcome;
    CWizardFilePage* m_filePage;
    CWizardGpsPage* m_gpsPage;
    CWizardGpsDispPage* m_gpsDispPage;
    CWizardMagPage* m_magPage;
    CWizardCalibPage* m_calibPage;
    CWizardIntYesPage* m_intYesPage;
    CSurveyIntPage* m_intPage;
    CSurveyOffsetsPage* m_offsetsPage;
    CSurveySimpleOffsetPage* m_simpleOffsetPage;
    CWizardColumnsPage* m_columnsPage;
    CWizardSlotsPage* m_slotsPage;
    CWizardSlotDispPage* m_slotDispPage;
    CWizardSlotDispH12Page* m_slotDispH12Page;
    CWizardPrinterPage* m_printerPage;
    CWizardPrintGDIPage* m_printGdiPage;
    CWizardFinishPage* m_finishPage;

protected:
    // A sheet of other pages: they join the sheet, which deletes them, and are
    // from then on the only pages shown, in this order.
    void ShowPages(const std::vector<CWizardPage*>& pages);

private:
    void OnNext();
    void OnBack();
    void OnFinish();
    // 0 the neighbour in order, -1 stay, else a template number.
    void Go(int result, int step);
    // Template number of the page each run opens on.
    int FirstPage() const;

    QStackedWidget* m_stack;
    std::vector<CWizardPage*> m_pages; // every page the sheet owns
    std::vector<CWizardPage*> m_shown; // the pages shown, in the sheet's order
    int m_firstPage;
};
