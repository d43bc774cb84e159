/*
 * Decides which page comes after and before each page of the survey wizard. SurveyWizardNext and
 * SurveyWizardBack are separate switches over the page number, which take their branches from the
 * same route answers through UsesCalibration, UsesSimpleLayback and DisplayPageAfterSlots. A
 * branch changed in one switch needs its counterpart in the other, or Back leads to a page the
 * operator did not pass.
 */
#include "WizardNavigation.h"

// This is not the path through the wizard: type 0 with real-time layback goes from
// IDD_WIZARD_INT_YES straight to IDD_WIZARD_SIMPLE_OFFSET, past IDD_WIZARD_INT.
const int g_surveyWizardOrder[SURVEY_WIZARD_PAGE_COUNT] = {
    IDD_WIZARD_WELCOME,   IDD_WIZARD_FILE,      IDD_WIZARD_GPS,          IDD_WIZARD_GPS_DISP,
    IDD_WIZARD_MAG,       IDD_WIZARD_CALIB,     IDD_WIZARD_INT_YES,      IDD_WIZARD_INT,
    IDD_WIZARD_SIMPLE_OFFSET, IDD_WIZARD_OFFSETS, IDD_WIZARD_COLUMNS,    IDD_WIZARD_SLOTS,
    IDD_WIZARD_SLOT_DISP, IDD_WIZARD_SLOT_DISP_H12, IDD_WIZARD_PRINTER,  IDD_WIZARD_PRINT_GDI,
    IDD_WIZARD_FINISH};

int SurveyWizardPageIndex(int page)
{
    for (int i = 0; i < SURVEY_WIZARD_PAGE_COUNT; ++i)
        if (g_surveyWizardOrder[i] == page)
            return i;
    return -1;
}

// Leaves types 3, 4, 5, 8, 9 and negative ones for the longer way over two offset pages.
// InterpolatorColumns uses the same test.
bool UsesSimpleLayback(int t) { return t == 0 || t == 1 || t == 2 || t == 6 || t == 7 || t >= 10; }

bool UsesCalibration(int t) { return t == 1 || t == 2 || t == 4 || t == 5; }

namespace {

// The slot display page that follows the slots page, or the printing page.
int DisplayPageAfterSlots(const WizardRoute& r)
{
    // A predefined layout goes before the type, so no display page is shown even for types 0 to 9.
    if (r.predefinedLayout)
        return IDD_WIZARD_PRINTER;
    if (r.hardwareType >= 0 && r.hardwareType <= 6)
        return IDD_WIZARD_SLOT_DISP;
    if (r.hardwareType >= 7 && r.hardwareType <= 9)
        return IDD_WIZARD_SLOT_DISP_H12;
    return IDD_WIZARD_PRINTER;
}

} // namespace

int SurveyWizardNext(int page, const WizardRoute& r)
{
    const int t = r.hardwareType;
    switch (page) {
    case IDD_WIZARD_WELCOME: return IDD_WIZARD_FILE;
    case IDD_WIZARD_FILE: return IDD_WIZARD_GPS;
    case IDD_WIZARD_GPS: return r.routeMethodPage > 0 ? r.routeMethodPage : IDD_WIZARD_GPS_DISP;
    case IDD_WIZARD_GPS_DISP: return IDD_WIZARD_MAG;
    case IDD_WIZARD_MAG: return UsesCalibration(t) ? IDD_WIZARD_CALIB : IDD_WIZARD_INT_YES;
    case IDD_WIZARD_CALIB: return IDD_WIZARD_INT_YES;
    case IDD_WIZARD_INT_YES:
        // Without real-time layback the offset and column pages are all skipped; the slots case in
        // SurveyWizardBack mirrors this.
        if (!r.realTimeLayback)
            return IDD_WIZARD_SLOTS;
        // Type 1 goes over the simple offset page to the columns, type 4 over IDD_WIZARD_INT and
        // IDD_WIZARD_OFFSETS.
        return UsesSimpleLayback(t) ? IDD_WIZARD_SIMPLE_OFFSET : IDD_WIZARD_INT;
    case IDD_WIZARD_INT: return IDD_WIZARD_OFFSETS;
    case IDD_WIZARD_SIMPLE_OFFSET: return IDD_WIZARD_COLUMNS;
    case IDD_WIZARD_OFFSETS: return IDD_WIZARD_COLUMNS;
    case IDD_WIZARD_COLUMNS: return IDD_WIZARD_SLOTS;
    case IDD_WIZARD_SLOTS: return DisplayPageAfterSlots(r);
    case IDD_WIZARD_SLOT_DISP: return IDD_WIZARD_PRINTER;
    case IDD_WIZARD_SLOT_DISP_H12: return IDD_WIZARD_PRINTER;
    case IDD_WIZARD_PRINTER: return IDD_WIZARD_PRINT_GDI;
    case IDD_WIZARD_PRINT_GDI: return IDD_WIZARD_FINISH;
    default: return 0;
    }
}

int SurveyWizardBack(int page, const WizardRoute& r)
{
    const int t = r.hardwareType;
    switch (page) {
    case IDD_WIZARD_FILE: return IDD_WIZARD_WELCOME;
    case IDD_WIZARD_GPS: return IDD_WIZARD_FILE;
    case IDD_WIZARD_GPS_DISP: return IDD_WIZARD_GPS;
    case IDD_WIZARD_MAG: return IDD_WIZARD_GPS_DISP;
    case IDD_WIZARD_CALIB: return IDD_WIZARD_MAG;
    case IDD_WIZARD_INT_YES: return UsesCalibration(t) ? IDD_WIZARD_CALIB : IDD_WIZARD_MAG;
    case IDD_WIZARD_INT: return IDD_WIZARD_INT_YES;
    case IDD_WIZARD_SIMPLE_OFFSET: return IDD_WIZARD_INT_YES;
    case IDD_WIZARD_OFFSETS: return IDD_WIZARD_INT;
    case IDD_WIZARD_COLUMNS: return UsesSimpleLayback(t) ? IDD_WIZARD_SIMPLE_OFFSET : IDD_WIZARD_OFFSETS;
    case IDD_WIZARD_SLOTS: return r.realTimeLayback ? IDD_WIZARD_COLUMNS : IDD_WIZARD_INT_YES;
    case IDD_WIZARD_SLOT_DISP: return IDD_WIZARD_SLOTS;
    case IDD_WIZARD_SLOT_DISP_H12: return IDD_WIZARD_SLOTS;
    case IDD_WIZARD_PRINTER:
    {
        // Pattern magnetometers skip the slot display pages both ways.
        const int display = DisplayPageAfterSlots(r);
        // When no display page applies, the helper names the printer page itself, and Back would
        // stay where it is. Type 8 goes back to IDD_WIZARD_SLOT_DISP_H12, type 12 to the slots.
        return display == IDD_WIZARD_PRINTER ? IDD_WIZARD_SLOTS : display;
    }
    case IDD_WIZARD_PRINT_GDI: return IDD_WIZARD_PRINTER;
    case IDD_WIZARD_FINISH: return IDD_WIZARD_PRINT_GDI;
    default: return 0;
    }
}
