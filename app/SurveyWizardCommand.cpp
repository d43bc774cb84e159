// "Survey Wizard...": runs the sheet over the remembered answers, keeps the
// answers of a finished run and builds the survey from them.
#include "VarnokApp.h"
#include "GpsSurveyWizardCommand.h"
#include "app/survey/OpenSurvey.h"
#include "app/survey/SurveyAccessors.h"
#include "devices/WizardRunning.h"
#include "devices/links/CommDrvService.h"
#include "interpolator/dialogs/WizardLaybackPages.h"
#include "wizard/ScratchGps.h"
#include "wizard/WizardAnswers.h"
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"

namespace {

// Fills the sheet's pages from the remembered answers and has to run before the sheet is shown.
// PagesToAnswers is its counterpart: a new answer that is to be remembered needs a line in both.
// The magnetometer keyword, the slot template and the columns are not filled here, they only
// travel back.
void AnswersToPages(const CVarnokApp& s, CSurveyWizard& w)
{
    w.m_filePage->m_strFile = s.m_strWizardFile;
    w.m_filePage->m_nUnits = s.m_nWizardUnits;
    w.m_gpsPage->m_nPort = s.m_nWizardGpsPort;
    w.m_gpsPage->m_nBaud = s.m_nWizardGpsBaud;
    w.m_gpsPage->m_bDifferential = s.m_bWizardDifferential;
    w.m_gpsPage->m_nSatellites = s.m_nWizardSatellites;
    CWizardGpsDispPage& gpsDisp = *w.m_gpsDispPage;
    // The application keeps colours as int, the pages as COLORREF. The casts keep the bits, so a
    // stored -1 becomes 0xFFFFFFFF here and -1 again on the way back.
    gpsDisp.m_crText = static_cast<COLORREF>(s.m_gpsFont.crColor);
    gpsDisp.m_nPointSize = s.m_gpsFont.nPointSize;
    gpsDisp.m_faceName = s.m_szGpsFontName;
    gpsDisp.m_nCharHeight = s.m_gpsFont.nHeight;
    gpsDisp.m_nWeight = s.m_gpsFont.nWeight;
    gpsDisp.m_bItalic = s.m_gpsFont.bItalic;
    gpsDisp.m_crBackground = static_cast<COLORREF>(s.m_crGpsBackground);
    gpsDisp.m_crBorder = static_cast<COLORREF>(s.m_crGpsBorder);
    gpsDisp.m_crPosition = static_cast<COLORREF>(s.m_crGpsPosition);
    gpsDisp.m_crLoggedPosition = static_cast<COLORREF>(s.m_crGpsLoggedPosition);
    gpsDisp.m_crUserMap = static_cast<COLORREF>(s.m_crUserMap);
    gpsDisp.m_crSurveyArea = static_cast<COLORREF>(s.m_crSurveyArea);
    gpsDisp.m_bLoadUserMap = s.m_bUserMap;
    gpsDisp.m_strUserMapFile = s.m_strUserMapFile;
    gpsDisp.m_bKeepAspect = s.m_bKeepGpsAspectRatio;
    gpsDisp.m_bDrawGrid = s.m_bDrawGpsGrid;
    gpsDisp.m_nMarkType = s.m_nGpsMarkType;
    gpsDisp.m_crMark = static_cast<COLORREF>(s.m_crGpsMark);
    gpsDisp.m_nMarkLineWidth = s.m_nGpsMarkLineWidth;
    gpsDisp.m_nPositionMode = s.m_nGpsMarkDrawMode;
    gpsDisp.m_nLoggedMode = s.m_nGpsLoggedMarkMode;
    gpsDisp.m_bUsePredefLayout = s.m_bUsePredefGpsLayout;
    // The "do not enter" choice is remembered as a number of its own, apart from the scales and
    // biases, which are filled in whatever the choice is.
    w.m_calibPage->m_bDoNotEnter = s.m_nCalibrationDefault;
    w.m_calibPage->m_fMag1DepthScale = s.m_fMag1DepthScale;
    w.m_calibPage->m_fMag1DepthBias = s.m_fMag1DepthBias;
    w.m_calibPage->m_fMag1AltScale = s.m_fMag1AltScale;
    w.m_calibPage->m_fMag1AltBias = s.m_fMag1AltBias;
    w.m_calibPage->m_fMag2DepthScale = s.m_fMag2DepthScale;
    w.m_calibPage->m_fMag2DepthBias = s.m_fMag2DepthBias;
    w.m_calibPage->m_fMag2AltScale = s.m_fMag2AltScale;
    w.m_calibPage->m_fMag2AltBias = s.m_fMag2AltBias;
    w.m_calibPage->m_bUseDepth1 = s.m_bUseDepth1ForLayback;
    w.m_calibPage->m_bUseDepth2 = s.m_bUseDepth2ForLayback;
    w.m_magPage->m_nType = s.m_nWizardMagType;
    w.m_magPage->m_nPort = s.m_nWizardMagPort;
    w.m_magPage->m_nBaud = s.m_nWizardMagBaud;
    w.m_magPage->m_dCycle = s.m_dWizardMagCycle;
    w.m_intYesPage->m_bRealTime = s.m_bRealTimeLayback;
    w.m_intYesPage->m_bUseT64Depth = s.m_bUseT64DepthForLayback;

    // Both layback pages start from the same remembered geometry.
    CWizardIntPage& geometry = *w.m_intPage->m_page;
    // Reduced to exactly 0 or 1, whatever nonzero value was stored.
    geometry.m_bLongitudinal = s.m_bParallelGeometry ? 1 : 0;
    geometry.m_bReverse = s.m_bReverseMagOrder;
    CWizardOffsetsPage& full = *w.m_offsetsPage->m_page;
    // The layback pages know only zero or nonzero units: a stored code of 0 gives 0, any other
    // code gives 1. The file page above gets the code itself.
    full.m_bUnits = s.m_nWizardUnits != 0;
    full.m_dA = s.m_dDistanceA;
    full.m_dB = s.m_dDistanceB;
    full.m_dC = s.m_dDistanceC;
    full.m_dC1 = s.m_dDistanceC1;
    full.m_dC2 = s.m_dDistanceC2;
    full.m_dD = s.m_dDistanceD;
    full.m_dCentralMeridian = s.m_dCentralMeridian;
    full.m_bDrawFish = s.m_bDrawFishPosition;
    CWizardSimpleOffsetPage& simple = *w.m_simpleOffsetPage->m_page;
    simple.m_bUnits = s.m_nWizardUnits != 0;
    simple.m_dA = s.m_dDistanceA;
    // The single layback of the simple page shares its stored value with distance B of the full
    // page. C, C1 and C2 have no field here, so this page cannot change them.
    simple.m_dLayback = s.m_dDistanceB;
    simple.m_dD = s.m_dDistanceD;
    simple.m_dCentralMeridian = s.m_dCentralMeridian;
    simple.m_bDrawFish = s.m_bDrawFishPosition;

    CWizardSlotsPage& slots = *w.m_slotsPage;
    slots.m_bHorizontal = s.m_bHorizontalSlots;
    slots.m_faceName = s.m_szSlotsFontName;
    slots.m_nFontSize = s.m_slotsFont.nPointSize;
    slots.m_nFontHeight = s.m_slotsFont.nHeight;
    slots.m_nFontWeight = s.m_slotsFont.nWeight;
    slots.m_nItalic = s.m_slotsFont.bItalic;
    slots.m_crText = static_cast<COLORREF>(s.m_slotsFont.crColor);
    slots.m_crBackground = static_cast<COLORREF>(s.m_crSlotsBackground);
    slots.m_crBorder = static_cast<COLORREF>(s.m_crSlotsBorder);
    slots.m_nAutoCenter = s.m_nAutoCenterTime;
    slots.m_crTrace1 = static_cast<COLORREF>(s.m_crMag1Color);
    slots.m_crTrace2 = static_cast<COLORREF>(s.m_crMag2Color);
    slots.m_crGrid = static_cast<COLORREF>(s.m_crGridColor);
    slots.m_bPredefined = s.m_bUsePredefinedLayout;

    CWizardSlotDispPage& disp = *w.m_slotDispPage;
    // The duration and the time grid are stored once but shown on two pages, this one and the H12
    // one below. Both start equal, and PagesToAnswers takes them back from just one of the two.
    disp.m_dDuration = s.m_dVerticalScale;
    disp.m_dTimeGrid = s.m_dGridVerticalSpace;
    disp.m_dMagScale = s.m_dMagHorizontalScale;
    disp.m_dMagGrid = s.m_dGridMagHorSpace;
    // Type 1 means wrap here and for the depth below; the coils of the H12 page count the other
    // way round.
    disp.m_nSignalType = s.m_bSignalWrap ? 1 : 0;
    disp.m_dSignalScale = s.m_dSignalHorizontalScale;
    disp.m_dSignalMin = s.m_dMinSignal;
    disp.m_dSignalMax = s.m_dMaxSignal;
    disp.m_dSignalGrid = s.m_dGridSignalHorSpace;
    disp.m_nDepthType = s.m_bDepthWrap ? 1 : 0;
    disp.m_dDepthScale = s.m_dDepthHorizontalScale;
    disp.m_dDepthMax = s.m_dMaxDepth;
    disp.m_dDepthGrid = s.m_dGridDepthHorSpace;
    disp.m_dDepthAltMax = s.m_dMaxDepthAlt;
    disp.m_dDepthAltGrid = s.m_dDepthAltGrid;
    CWizardSlotDispH12Page& h12 = *w.m_slotDispH12Page;
    h12.m_dDuration = s.m_dVerticalScale;
    h12.m_dTimeGrid = s.m_dGridVerticalSpace;
    for (int c = 0; c < 3; ++c) {
        // For the coils type 0 means wrap: a stored bWrap of 1 gives type 0, a stored 0 gives type
        // 1. PagesToAnswers turns it back with the same rule, so the two lines must change
        // together.
        h12.m_nType[c] = s.m_helvoCoil[c].bWrap ? 0 : 1;
        h12.m_dScale[c] = s.m_helvoCoil[c].dScale;
        h12.m_dMin[c] = s.m_helvoCoil[c].dMin;
        h12.m_dMax[c] = s.m_helvoCoil[c].dMax;
        h12.m_dGrid[c] = s.m_helvoCoil[c].dGrid;
    }

    CWizardPrinterPage& printer = *w.m_printerPage;
    printer.m_bUsePrinter = s.m_bUsePrinter;
    printer.m_dSpeed = s.m_dPaperSpeed;
    printer.m_nPrinterType = s.m_nPrinterType;
    printer.m_bPrintPosition = s.m_bWantGpsText;
    printer.m_nPositionKind = s.m_nPrintType;
    printer.m_nColumn = s.m_nGpsTextOrigin;
    printer.m_dEvery = s.m_dUpdateTime;
    // Only the choice and the layout name go to this page; the printer's device data is not preset
    // from the application and comes back separately in OnSurveyWizard.
    w.m_printGdiPage->m_bUseWinPrinter = s.m_bUseWinGdiPrinter;
    w.m_printGdiPage->m_strLayout = s.m_strGdiPrinterLayout;
}

// Copies the pages back into the application, and is called only for a finished run while the
// sheet still exists. Two pairs of pages share stored values: the layback pages and the slot
// display pages. The magnetometer type picks one page of each pair, so that the starting values of
// the page not used cannot overwrite what the operator entered on the other.
void PagesToAnswers(const CSurveyWizard& w, CVarnokApp& s)
{
    s.m_strWizardFile = w.m_filePage->m_strFile;
    s.m_nWizardUnits = w.m_filePage->m_nUnits;
    s.m_nWizardGpsPort = w.m_gpsPage->m_nPort;
    s.m_nWizardGpsBaud = w.m_gpsPage->m_nBaud;
    s.m_bWizardDifferential = w.m_gpsPage->m_bDifferential;
    s.m_nWizardSatellites = w.m_gpsPage->m_nSatellites;
    // Without a scratch GPS there is no chosen sentence, and -1 replaces whatever an earlier run
    // had stored.
    s.m_nWizardGpsSentence = w.m_gpsPage->m_scratchGps ? w.m_gpsPage->m_scratchGps->GetSelectedSentence() : -1;
    const CWizardGpsDispPage& gpsDisp = *w.m_gpsDispPage;
    s.m_gpsFont.crColor = static_cast<int>(gpsDisp.m_crText);
    s.m_gpsFont.nPointSize = gpsDisp.m_nPointSize;
    // Cut to 31 characters, the longest face name that fits a Windows font record of 32 with its
    // closing zero. A name of 40 characters loses its last 9.
    s.m_szGpsFontName = gpsDisp.m_faceName.substr(0, 31);
    s.m_gpsFont.nHeight = gpsDisp.m_nCharHeight;
    s.m_gpsFont.nWeight = gpsDisp.m_nWeight;
    s.m_gpsFont.bItalic = gpsDisp.m_bItalic;
    s.m_crGpsBackground = static_cast<int>(gpsDisp.m_crBackground);
    s.m_crGpsBorder = static_cast<int>(gpsDisp.m_crBorder);
    s.m_crGpsPosition = static_cast<int>(gpsDisp.m_crPosition);
    s.m_crGpsLoggedPosition = static_cast<int>(gpsDisp.m_crLoggedPosition);
    s.m_crUserMap = static_cast<int>(gpsDisp.m_crUserMap);
    s.m_crSurveyArea = static_cast<int>(gpsDisp.m_crSurveyArea);
    s.m_bUserMap = gpsDisp.m_bLoadUserMap;
    s.m_strUserMapFile = gpsDisp.m_strUserMapFile;
    s.m_bKeepGpsAspectRatio = gpsDisp.m_bKeepAspect;
    s.m_bDrawGpsGrid = gpsDisp.m_bDrawGrid;
    s.m_nGpsMarkType = gpsDisp.m_nMarkType;
    s.m_crGpsMark = static_cast<int>(gpsDisp.m_crMark);
    s.m_nGpsMarkLineWidth = gpsDisp.m_nMarkLineWidth;
    s.m_nGpsMarkDrawMode = gpsDisp.m_nPositionMode;
    s.m_nGpsLoggedMarkMode = gpsDisp.m_nLoggedMode;
    s.m_bUsePredefGpsLayout = gpsDisp.m_bUsePredefLayout;
    s.m_fMag1DepthScale = w.m_calibPage->m_fMag1DepthScale;
    s.m_fMag1DepthBias = w.m_calibPage->m_fMag1DepthBias;
    s.m_fMag1AltScale = w.m_calibPage->m_fMag1AltScale;
    s.m_fMag1AltBias = w.m_calibPage->m_fMag1AltBias;
    s.m_fMag2DepthScale = w.m_calibPage->m_fMag2DepthScale;
    s.m_fMag2DepthBias = w.m_calibPage->m_fMag2DepthBias;
    s.m_fMag2AltScale = w.m_calibPage->m_fMag2AltScale;
    s.m_fMag2AltBias = w.m_calibPage->m_fMag2AltBias;
    s.m_bUseDepth1ForLayback = w.m_calibPage->m_bUseDepth1;
    s.m_bUseDepth2ForLayback = w.m_calibPage->m_bUseDepth2;
    s.m_nCalibrationDefault = w.m_calibPage->m_bDoNotEnter;
    s.m_nWizardMagType = w.m_magPage->m_nType;
    s.m_nWizardMagPort = w.m_magPage->m_nPort;
    s.m_nWizardMagBaud = w.m_magPage->m_nBaud;
    s.m_dWizardMagCycle = w.m_magPage->m_dCycle;
    // These two texts were not preset by AnswersToPages, so the pages' own contents at Finish
    // replace the stored ones, even when they are empty.
    s.m_strWizardMagSentence = w.m_magPage->m_strKeyword;
    s.m_strWizardSlotLayout = w.m_magPage->m_strTemplate;
    s.m_bRealTimeLayback = w.m_intYesPage->m_bRealTime;
    s.m_bUseT64DepthForLayback = w.m_intYesPage->m_bUseT64Depth;

    // The layback answers come from the layback page the navigation passed.
    if (UsesSimpleLayback(w.m_magPage->m_nType)) {
        // Here C, C1, C2, the parallel geometry and the reversed order keep their earlier values,
        // ready for the next run that uses the full page.
        const CWizardSimpleOffsetPage& p = *w.m_simpleOffsetPage->m_page;
        s.m_dDistanceA = p.m_dA;
        // Goes back into the value it was filled from, so the full page would show this layback as
        // its distance B next time.
        s.m_dDistanceB = p.m_dLayback;
        s.m_dDistanceD = p.m_dD;
        s.m_dCentralMeridian = p.m_dCentralMeridian;
        s.m_bDrawFishPosition = p.m_bDrawFish;
    } else {
        const CWizardOffsetsPage& p = *w.m_offsetsPage->m_page;
        s.m_dDistanceA = p.m_dA;
        s.m_dDistanceB = p.m_dB;
        s.m_dDistanceC = p.m_dC;
        s.m_dDistanceC1 = p.m_dC1;
        s.m_dDistanceC2 = p.m_dC2;
        s.m_dDistanceD = p.m_dD;
        s.m_dCentralMeridian = p.m_dCentralMeridian;
        s.m_bDrawFishPosition = p.m_bDrawFish;
        // The geometry and the magnetometer order come from a page of their own, but are taken
        // only along with the full offsets.
        s.m_bParallelGeometry = w.m_intPage->m_page->m_bLongitudinal;
        s.m_bReverseMagOrder = w.m_intPage->m_page->m_bReverse;
    }
    // The whole list is replaced, so columns from an earlier run do not linger.
    s.m_saWizardColumns = w.m_columnsPage->m_columns;

    const CWizardSlotsPage& slots = *w.m_slotsPage;
    s.m_bHorizontalSlots = slots.m_bHorizontal;
    // The same limit of 31 characters as for the GPS font.
    s.m_szSlotsFontName = slots.m_faceName.substr(0, 31);
    s.m_slotsFont.nPointSize = slots.m_nFontSize;
    s.m_slotsFont.nHeight = slots.m_nFontHeight;
    s.m_slotsFont.nWeight = slots.m_nFontWeight;
    // Only the low eight bits are kept: 0 and 1 pass unchanged, but 256 would become 0.
    s.m_slotsFont.bItalic = static_cast<BYTE>(slots.m_nItalic);
    s.m_slotsFont.crColor = static_cast<int>(slots.m_crText);
    s.m_crSlotsBackground = static_cast<int>(slots.m_crBackground);
    s.m_crSlotsBorder = static_cast<int>(slots.m_crBorder);
    s.m_nAutoCenterTime = slots.m_nAutoCenter;
    s.m_crMag1Color = static_cast<int>(slots.m_crTrace1);
    s.m_crMag2Color = static_cast<int>(slots.m_crTrace2);
    s.m_crGridColor = static_cast<int>(slots.m_crGrid);
    s.m_bUsePredefinedLayout = slots.m_bPredefined;

    // Types 0 to 6 take the scales from the ordinary slot display page and 7 to 9 from the H12
    // page. For any other number, such as -1 or 10, neither branch runs and the stored scales stay
    // as they were. A new type has to be put into one of the ranges for its scales to be
    // remembered.
    const int t = w.m_magPage->m_nType;
    if (t >= 0 && t <= 6) {
        const CWizardSlotDispPage& d = *w.m_slotDispPage;
        s.m_dVerticalScale = d.m_dDuration;
        s.m_dGridVerticalSpace = d.m_dTimeGrid;
        s.m_dMagHorizontalScale = d.m_dMagScale;
        s.m_dGridMagHorSpace = d.m_dMagGrid;
        // The type number is stored as the wrap flag directly, which works because 1 stands for
        // wrap on this page. The depth type below relies on the same.
        s.m_bSignalWrap = d.m_nSignalType;
        s.m_dSignalHorizontalScale = d.m_dSignalScale;
        s.m_dMinSignal = d.m_dSignalMin;
        s.m_dMaxSignal = d.m_dSignalMax;
        s.m_dGridSignalHorSpace = d.m_dSignalGrid;
        s.m_bDepthWrap = d.m_nDepthType;
        s.m_dDepthHorizontalScale = d.m_dDepthScale;
        s.m_dMaxDepth = d.m_dDepthMax;
        s.m_dGridDepthHorSpace = d.m_dDepthGrid;
        s.m_dMaxDepthAlt = d.m_dDepthAltMax;
        s.m_dDepthAltGrid = d.m_dDepthAltGrid;
    } else if (t >= 7 && t <= 9) {
        const CWizardSlotDispH12Page& h = *w.m_slotDispH12Page;
        // Overwrites the same two stored values as the ordinary page would, so the time scale
        // carries over when the next run picks a type from the other range.
        s.m_dVerticalScale = h.m_dDuration;
        s.m_dGridVerticalSpace = h.m_dTimeGrid;
        for (int c = 0; c < 3; ++c) {
            // Undoes the reversed numbering from AnswersToPages: type 0 is stored as 1, any other
            // type as 0.
            s.m_helvoCoil[c].bWrap = h.m_nType[c] == 0 ? 1 : 0;
            s.m_helvoCoil[c].dScale = h.m_dScale[c];
            s.m_helvoCoil[c].dMin = h.m_dMin[c];
            s.m_helvoCoil[c].dMax = h.m_dMax[c];
            s.m_helvoCoil[c].dGrid = h.m_dGrid[c];
        }
    }

    const CWizardPrinterPage& printer = *w.m_printerPage;
    s.m_bUsePrinter = printer.m_bUsePrinter;
    s.m_dPaperSpeed = printer.m_dSpeed;
    s.m_nPrinterType = printer.m_nPrinterType;
    s.m_bWantGpsText = printer.m_bPrintPosition;
    s.m_nPrintType = printer.m_nPositionKind;
    s.m_nGpsTextOrigin = printer.m_nColumn;
    s.m_dUpdateTime = printer.m_dEvery;
    // OnSurveyWizard tests this stored choice right after the copy to decide about the printer's
    // device data.
    s.m_bUseWinGdiPrinter = w.m_printGdiPage->m_bUseWinPrinter;
    s.m_strGdiPrinterLayout = w.m_printGdiPage->m_strLayout;
}

} // namespace

// A nonzero argument hands the whole run to the GPS wizard, and nothing below applies. Otherwise
// the steps depend on their order: fill the pages, run the sheet, copy the answers back, destroy
// the sheet, save, build the survey.
void CVarnokApp::OnSurveyWizard(int gps)
{
    if (gps) {
        RunGpsSurveyWizard(*this);
        return;
    }
    // Raised before the sheet and its pages are made, so the flag already holds while they are
    // constructed.
    wizardRunning = 1;
    // Held by a smart pointer because the sheet must go at a chosen moment below, before this
    // method ends; the early return for a cancelled run frees it too.
    auto sheet = std::make_unique<CSurveyWizard>("Survey Wizard", nullptr, 0);
    AnswersToPages(*this, *sheet);
    // Lets the GPS display page import a map through the application and get back the map file
    // name as it stands after that call. Capturing this is sound because the sheet does not
    // outlive this method.
    sheet->m_gpsDispPage->m_importMap = [this] {
        OnAddPlanElements();
        return m_strUserMapFile;
    };
    // The time base is set up anew before the sheet runs. Without a driver service the wizard
    // still opens.
    if (CCommDrvService* driver = GetCommDrvService())
        driver->InitTimeBase();
    const int result = sheet->DoModal();
    // Lowered before the result is looked at, so a cancelled run clears it as well.
    wizardRunning = 0;
    // Any ending but Finish leaves the remembered answers and the settings file as they were,
    // since the pages hold copies.
    if (result != ID_WIZFINISH)
        return;
    PagesToAnswers(*sheet, *this);
    // Needs the file answer that PagesToAnswers has just stored, and sets the new survey's name
    // and path from it.
    SplitSurveyFileAnswer(m_strWizardFile, CurrentFolder(), m_strNewSurveyName, m_strNewSurveyPath);
    // Taken only when the Windows printer was chosen; otherwise the application keeps the device
    // data it had. It has to be copied now, because the sheet that holds it is destroyed next.
    if (m_bUseWinGdiPrinter) {
        m_devMode = sheet->m_printGdiPage->m_devMode;
        m_devNames = sheet->m_printGdiPage->m_devNames;
        m_strPrintFileName = sheet->m_printGdiPage->m_printFileName;
    }
    // The wizard's scratch devices go before the survey's own open their ports.
    sheet.reset();
    // Saved before the survey is built, so the answers are already handed to the settings when the
    // devices start to open.
    SaveSettings();
    // The sheet is gone by now, so the survey can be built only from the application's members
    // filled above.
    NewSurveyFromWizard();
}
