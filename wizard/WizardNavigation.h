#pragma once
// Where Next and Back lead in the survey wizard. Back follows this table, not
// the path the operator took, so the table is the whole navigation.

// Dialog template numbers of the survey wizard's pages.
enum SurveyWizardPage
{
    IDD_WIZARD_WELCOME = 200,
    IDD_WIZARD_FILE = 199,
    IDD_WIZARD_GPS = 107,
    IDD_WIZARD_GPS_DISP = 247,
    IDD_WIZARD_MAG = 197,
    IDD_WIZARD_CALIB = 206,
    IDD_WIZARD_INT_YES = 203,
    IDD_WIZARD_INT = 198,
    IDD_WIZARD_SIMPLE_OFFSET = 323,
    IDD_WIZARD_OFFSETS = 204,
    IDD_WIZARD_COLUMNS = 207,
    IDD_WIZARD_SLOTS = 246,
    IDD_WIZARD_SLOT_DISP = 249,
    IDD_WIZARD_SLOT_DISP_H12 = 259,
    IDD_WIZARD_PRINTER = 205,
    IDD_WIZARD_PRINT_GDI = 298,
    IDD_WIZARD_FINISH = 201
};

constexpr int SURVEY_WIZARD_PAGE_COUNT = 17;
// The order the pages sit in the sheet.
extern const int g_surveyWizardOrder[SURVEY_WIZARD_PAGE_COUNT];
// Index of the template in the order, -1 when it is none of them.
int SurveyWizardPageIndex(int page);

// The answers the navigation depends on.
struct WizardRoute
{
    int hardwareType = -1;    // T of the magnetometer page
    int realTimeLayback = 0;  // answer of the real-time layback page
    int predefinedLayout = 0; // pre-defined chart layout chosen on the slots page
    int routeMethodPage = 0;  // the sheet's page after the GPS page (0 none, -1 GPS page last)
};

// The template number the button leads to from the page, 0 when there is none
// (Back on the welcome page, Next on the finish page).
int SurveyWizardNext(int page, const WizardRoute& route);
int SurveyWizardBack(int page, const WizardRoute& route);

// Whether the hardware type passes the simple layback page (one towed sensor).
bool UsesSimpleLayback(int hardwareType);
// Whether the calibration page is shown (T7x systems with depth sensors).
bool UsesCalibration(int hardwareType);
