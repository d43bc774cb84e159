// Every dialog of the program opens with its texts whole: no label, button,
// check box, group title or field cuts off what it shows.
#include "DialogFit.h"
#include "app/AppTestSupport.h"
#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/CommentDlg.h"
#include "app/dialogs/IncrementalLogDlg.h"
#include "app/dialogs/LineCfg.h"
#include "app/dialogs/MagplayDlg.h"
#include "app/dialogs/ProgramSettingsDlg.h"
#include "app/dialogs/SurveyAreaDlg.h"
#include "app/dialogs/SurveyDialogs.h"
#include "app/dialogs/SurveyInfo.h"
#include "app/dialogs/UserFlagsDlg.h"
#include "devices/dialogs/DeviceConfig.h"
#include "devices/dialogs/MapCOMMPortDlg.h"
#include "devices/dialogs/MapCommDrvPortsDlg.h"
#include "devices/dialogs/MiniWizardDlg.h"
#include "devices/dialogs/PCIDevicesDlg.h"
#include "devices/dialogs/PortTakenDlg.h"
#include "devices/dialogs/ProbeDlg.h"
#include "devices/dialogs/SerialCfg.h"
#include "devices/dialogs/SerialDeviceCfg.h"
#include "devices/dialogs/SerialPrefixDlg.h"
#include "devices/dialogs/SerialStartupCommands.h"
#include "devices/dialogs/TerminalDlg.h"
#include "devices/dialogs/TestCommDrvDlg.h"
#include "display/AlarmWnd.h"
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "display/controls/ColorBtn.h"
#include "display/controls/DlgChooseFont.h"
#include "display/dialogs/CrossTrackLayoutDlgs.h"
#include "display/dialogs/DigitPluginDlg.h"
#include "display/dialogs/DisplayCfg.h"
#include "display/dialogs/FlagTextDlg.h"
#include "display/dialogs/HorizonDlg.h"
#include "display/dialogs/RefreshDlg.h"
#include "display/dialogs/SlotCfg.h"
#include "display/dialogs/SlotWndPropertiesDlg.h"
#include "display/dialogs/TraceCfg.h"
#include "instruments/dialogs/Em61CfgDlg.h"
#include "instruments/dialogs/GpsCfg.h"
#include "instruments/dialogs/MetrabyteDlg.h"
#include "instruments/dialogs/SerialBinDeviceCfg.h"
#include "instruments/dialogs/SerialPreconfiguredDlg.h"
#include "instruments/dialogs/SerialTriggerDlg.h"
#include "instruments/dialogs/TimingCfg.h"
#include "interpolator/dialogs/IntLaybackDlg.h"
#include "interpolator/dialogs/InterpolatorCfg.h"
#include "interpolator/dialogs/InterpolatorOutputDlg.h"
#include "interpolator/dialogs/InterpolatorPages.h"
#include "interpolator/dialogs/TowDepthDlg.h"
#include "interpolator/dialogs/WizardLaybackPages.h"
#include "magnetometers/dialogs/AutoCalibDlg.h"
#include "magnetometers/dialogs/KT52Cfg.h"
#include "magnetometers/dialogs/KT52WebConfig.h"
#include "magnetometers/dialogs/MagCfg.h"
#include "magnetometers/dialogs/T70CfgDlg.h"
#include "magnetometers/dialogs/T76MsgDlg.h"
#include "map/dialogs/GPSBitmapSizeDlg.h"
#include "map/dialogs/GPXExportDlg.h"
#include "map/dialogs/GpsOnTrackDlgs.h"
#include "map/dialogs/GpsPlotCfg.h"
#include "map/dialogs/MapImportDlg.h"
#include "map/dialogs/MobDlgs.h"
#include "map/dialogs/NavHelpDlg.h"
#include "map/dialogs/RouteAssessmentDlg.h"
#include "map/dialogs/RouteEntryDlgs.h"
#include "map/dialogs/RouteOperationDlgs.h"
#include "map/dialogs/SurveyLinesDlg.h"
#include "map/dialogs/UserMarkDlgs.h"
#include "map/dialogs/UtmForMapDlg.h"
#include "output/Transmitter.h"
#include "output/chartprinter/Printer.h"
#include "output/dialogs/PrinterCfg.h"
#include "output/dialogs/PrintrexCfgDlg.h"
#include "output/dialogs/StatusOutputCfg.h"
#include "output/dialogs/TiltlerCfg.h"
#include "output/dialogs/TransmittersDlg.h"
#include "wizard/dialogs/GpsSurveyWizard.h"
#include "wizard/dialogs/SurveyWizard.h"
#include "wizard/dialogs/WizardPages.h"
#include "wizard/dialogs/WizardSetupPages.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Handed to CutTexts as a callback, so the fit check can ask any button for the width of its
// colour swatch. A button that is not a CColorBtn answers 0.
int ColourSwatch(const QAbstractButton* b)
{
    // qobject_cast gives null for a button of another class, and for a null pointer as well, so
    // the one test below covers both.
    const auto* colour = qobject_cast<const CColorBtn*>(b);
    return colour ? colour->SwatchWidth() : 0;
}

// Adds one failure for each misspelling found in the window. ADD_FAILURE does not end the test, so
// a single run lists them all, and the name tells which window is meant, since the source line of
// the failure is the same for every one.
void ExpectSpelledRight(QWidget* window, const std::string& name)
{
    for (const std::string& wrong : dialogfit::Misspellings(window))
        ADD_FAILURE() << name << ": " << wrong;
}

// Shows the window, measures its texts, checks its spelling and hides it again. The caller keeps
// ownership and must delete the window. Failures are only added, not thrown or returned, so the
// caller goes on to its next window whatever is found here.
void ExpectWhole(QWidget* dlg, const char* name)
{
    // show() comes before measuring because Qt applies the layouts when a window is shown; sizes
    // read earlier need not be the ones a user sees. Unlike exec() it returns at once, so no one
    // has to close the dialog.
    dlg->show();
    for (const std::string& cut : dialogfit::CutTexts(dlg, ColourSwatch))
        ADD_FAILURE() << name << ": " << cut;
    ExpectSpelledRight(dlg, name);
    // hide() sends no close event and leaves the object alive, so the caller's pointer is still
    // good afterwards.
    dlg->hide();
}

} // namespace

// Walks a table of class names and factories and checks each dialog right after building it. The
// dialogs are listed by hand: one that is missing from the table is not checked here, so a new
// dialog needs its own row.
TEST(DialogFit, EveryDialogShowsItsTextsWhole)
{
    MessageRecorder boxes;
    // The objects from here to the colour button are borrowed by dialogs in the table, whose
    // lambdas capture them by reference. They must outlive those dialogs, which holds because each
    // dialog is deleted within the loop at the end, while these locals still exist.
    std::vector<CTransmitter*> transmitters;
    CSlotEx slot;
    CTrace trace;
    CBinaryParser parser;
    CAlarm alarm(nullptr);
    CSlotWnd slotWnd;
    CPrinter printer;
    // The slot is made through the printer, and the test keeps only a pointer to it and never
    // deletes it. CPrinterSlotCfg below is given this slot together with the same printer, so the
    // two have to stay a pair.
    CPrinterSlot* printerSlot = printer.AddSlotWithTrace(0, 0, 10, 1.0, "MAG1", 0, 0, 0, "", 0);
    // A widget, so a QApplication must exist before this test body runs; none is made here.
    QPushButton colourButton;
    // Each row pairs the name printed in a failure with a function that makes the dialog. Nothing
    // is built while the table is filled; a dialog comes into being only when its function is
    // called. Rows whose dialog needs data prepare it in the function, because the check itself
    // does no more than show, measure and hide.
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> dialogs = {
        {"CAboutDlg", [&]() -> QDialog* { return new CAboutDlg(); }},
        {"CCommentDlg",
         [&]() -> QDialog* {
             // The long path is assigned before ToControls() is called, so the dialog is measured
             // with a file name of realistic length and not just in its empty state.
             auto* d = new CCommentDlg();
             d->m_fileName = "/home/surveyor/surveys/2026/BayNorth.Survey.COMMENT";
             d->ToControls();
             return d;
         }},
        {"CIncrementalLogDlg", [&]() -> QDialog* { return new CIncrementalLogDlg(); }},
        {"CLineCfg", [&]() -> QDialog* { return new CLineCfg(); }},
        {"CMagplayDlg", [&]() -> QDialog* { return new CMagplayDlg(100); }},
        {"CBufferSizesDlg", [&]() -> QDialog* { return new CBufferSizesDlg(); }},
        {"CStartupDlg", [&]() -> QDialog* { return new CStartupDlg(); }},
        {"CStartAutoLoggingDlg", [&]() -> QDialog* { return new CStartAutoLoggingDlg(); }},
        {"CSurveyAreaDlg", [&]() -> QDialog* { return new CSurveyAreaDlg(); }},
        {"CLoadSurvey", [&]() -> QDialog* { return new CLoadSurvey(); }},
        {"CNewSurveyDlg", [&]() -> QDialog* { return new CNewSurveyDlg(); }},
        {"COpenFileAsDlg", [&]() -> QDialog* { return new COpenFileAsDlg(); }},
        {"CPasswordCfg", [&]() -> QDialog* { return new CPasswordCfg(); }},
        {"CPasswordProtect", [&]() -> QDialog* { return new CPasswordProtect(); }},
        {"CSurveyInfo", [&]() -> QDialog* { return new CSurveyInfo(); }},
        {"CAppendInputFlagsDlg", [&]() -> QDialog* { return new CAppendInputFlagsDlg(); }},
        {"CEditOneFlag", [&]() -> QDialog* { return new CEditOneFlag(); }},
        {"CUserFlagsDlg", [&]() -> QDialog* { return new CUserFlagsDlg(); }},
        {"CDeviceConfig", [&]() -> QDialog* { return new CDeviceConfig(nullptr, CDeviceConfig::IDD_INPUT_DEVICES); }},
        {"CMapCommDrvPortsDlg", [&]() -> QDialog* { return new CMapCommDrvPortsDlg(nullptr); }},
        {"CMiniWizardDlg", [&]() -> QDialog* { return new CMiniWizardDlg(); }},
        {"CPCIDevicesDlg", [&]() -> QDialog* { return new CPCIDevicesDlg(nullptr, {}); }},
        {"CPortTakenDlg", [&]() -> QDialog* { return new CPortTakenDlg(); }},
        {"CProbeDlg", [&]() -> QDialog* { return new CProbeDlg(); }},
        {"CSerialAdvDlg", [&]() -> QDialog* { return new CSerialAdvDlg(); }},
        {"CSerialCfg", [&]() -> QDialog* { return new CSerialCfg(); }},
        {"CCalibrateChannel", [&]() -> QDialog* { return new CCalibrateChannel(); }},
        {"CSerialDeviceCfg", [&]() -> QDialog* { return new CSerialDeviceCfg(138); }},
        {"CSerialPrefixDlg", [&]() -> QDialog* { return new CSerialPrefixDlg(); }},
        {"CSerialStartupCommands", [&]() -> QDialog* { return new CSerialStartupCommands(); }},
        {"CTerminalDlg", [&]() -> QDialog* { return new CTerminalDlg(); }},
        {"CDlgChooseFont", [&]() -> QDialog* { return new CDlgChooseFont(QFont(), 0, 0xFFFFFF); }},
        {"CCrossTrackLayoutNameDlg", [&]() -> QDialog* { return new CCrossTrackLayoutNameDlg(); }},
        {"CCrossTrackLayoutsDlg", [&]() -> QDialog* { return new CCrossTrackLayoutsDlg(); }},
        {"CAdvPluginDlg", [&]() -> QDialog* { return new CAdvPluginDlg(); }},
        {"CDigitPluginDlg", [&]() -> QDialog* { return new CDigitPluginDlg(); }},
        {"CFlagTextDlg", [&]() -> QDialog* { return new CFlagTextDlg(); }},
        {"CHorizonDlg", [&]() -> QDialog* { return new CHorizonDlg(); }},
        {"CRefreshDlg", [&]() -> QDialog* { return new CRefreshDlg(); }},
        {"CWarningOnceDlg", [&]() -> QDialog* { return new CWarningOnceDlg(); }},
        {"CFixedRangeDlg", [&]() -> QDialog* { return new CFixedRangeDlg(); }},
        {"CGridCfg", [&]() -> QDialog* { return new CGridCfg(); }},
        {"CSlotWndPropertiesDlg", [&]() -> QDialog* { return new CSlotWndPropertiesDlg(); }},
        {"CEm61CfgDlg", [&]() -> QDialog* { return new CEm61CfgDlg(); }},
        {"CGammaCfgDlg", [&]() -> QDialog* { return new CGammaCfgDlg(true); }},
        {"CGpsCfg", [&]() -> QDialog* { return new CGpsCfg(); }},
        {"CMetrabyteDlg", [&]() -> QDialog* { return new CMetrabyteDlg(nullptr); }},
        {"CBinAdvDlg", [&]() -> QDialog* { return new CBinAdvDlg(); }},
        {"CSerialBinDeviceCfg", [&]() -> QDialog* { return new CSerialBinDeviceCfg(); }},
        {"CSerialPreconfiguredDlg", [&]() -> QDialog* { return new CSerialPreconfiguredDlg(); }},
        {"CSerialTriggerDlg", [&]() -> QDialog* { return new CSerialTriggerDlg(); }},
        {"CEventMarkDlg", [&]() -> QDialog* { return new CEventMarkDlg(nullptr); }},
        {"CMasterClockCfg", [&]() -> QDialog* { return new CMasterClockCfg(nullptr); }},
        {"CPpsCfg", [&]() -> QDialog* { return new CPpsCfg(nullptr); }},
        {"CTriggerCfg", [&]() -> QDialog* { return new CTriggerCfg(nullptr); }},
        {"CIntLaybackDlg", [&]() -> QDialog* { return new CIntLaybackDlg("m"); }},
        {"CInterpolatorCfg", [&]() -> QDialog* { return new CInterpolatorCfg(); }},
        {"CReinterpolationSelectionDlg", [&]() -> QDialog* { return new CReinterpolationSelectionDlg(); }},
        {"CInterpolatorFieldDlg", [&]() -> QDialog* { return new CInterpolatorFieldDlg(); }},
        {"CInterpolatorGGADlg",
         [&]() -> QDialog* {
             return new CInterpolatorGGADlg({"GPS_LAT", "GPS_LON"});
         }},
        {"CInterpolatorOutputDlg", [&]() -> QDialog* { return new CInterpolatorOutputDlg(); }},
        {"CSetAuxCfg", [&]() -> QDialog* { return new CSetAuxCfg("m"); }},
        {"CTowDepthDlg", [&]() -> QDialog* { return new CTowDepthDlg(); }},
        {"CInterpolatorWizard", [&]() -> QDialog* { return new CInterpolatorWizard(true, 0); }},
        {"CAutoCalibDlg", [&]() -> QDialog* { return new CAutoCalibDlg(); }},
        {"CCalibRangeDlg", [&]() -> QDialog* { return new CCalibRangeDlg(); }},
        {"CKT52Cfg", [&]() -> QDialog* { return new CKT52Cfg(); }},
        {"CKT52WebConfig", [&]() -> QDialog* { return new CKT52WebConfig(nullptr); }},
        {"CIgrfManualPosition", [&]() -> QDialog* { return new CIgrfManualPosition(); }},
        {"CMagCfg", [&]() -> QDialog* { return new CMagCfg(nullptr, 208); }},
        {"CAnalogQC", [&]() -> QDialog* { return new CAnalogQC(); }},
        {"CAngleCalibrationDlg", [&]() -> QDialog* { return new CAngleCalibrationDlg(); }},
        {"CSelectAnalogChannelsDlg",
         [&]() -> QDialog* {
             return new CSelectAnalogChannelsDlg({"Depth", "Altitude"});
         }},
        {"CT70CfgDlg", [&]() -> QDialog* { return new CT70CfgDlg(nullptr); }},
        {"CTX90TotalSensorDlg", [&]() -> QDialog* { return new CTX90TotalSensorDlg(); }},
        {"CGPSBitmapSizeDlg", [&]() -> QDialog* { return new CGPSBitmapSizeDlg(); }},
        {"CGPXExportDlg", [&]() -> QDialog* { return new CGPXExportDlg(); }},
        {"CGpsOnTrackFormulaDlg", [&]() -> QDialog* { return new CGpsOnTrackFormulaDlg(); }},
        {"CGpsOnTrackPlotsDlg", [&]() -> QDialog* { return new CGpsOnTrackPlotsDlg(); }},
        {"CCogPredictorDlg", [&]() -> QDialog* { return new CCogPredictorDlg(false); }},
        {"CGpsPlotCfg", [&]() -> QDialog* { return new CGpsPlotCfg(); }},
        {"CmapImport", [&]() -> QDialog* { return new CmapImport(); }},
        {"CMobInProgressDlg", [&]() -> QDialog* { return new CMobInProgressDlg(); }},
        {"CMobWarningDlg", [&]() -> QDialog* { return new CMobWarningDlg(); }},
        {"CNavHelpDlg", [&]() -> QDialog* { return new CNavHelpDlg(); }},
        {"CProgressDlg", [&]() -> QDialog* { return new CProgressDlg(); }},
        {"CRouteAssessmentDlg", [&]() -> QDialog* { return new CRouteAssessmentDlg(); }},
        {"CAddFromRoutsDlg", [&]() -> QDialog* { return new CAddFromRoutsDlg(); }},
        {"CAdvancedLinesDlg", [&]() -> QDialog* { return new CAdvancedLinesDlg(); }},
        {"CChangeLines", [&]() -> QDialog* { return new CChangeLines(); }},
        {"CUserLineDlg", [&]() -> QDialog* { return new CUserLineDlg(); }},
        {"CRaceTrackDlg", [&]() -> QDialog* { return new CRaceTrackDlg(); }},
        {"CRouteAbsTranslateDlg", [&]() -> QDialog* { return new CRouteAbsTranslateDlg(); }},
        {"CRouteLengthDlg", [&]() -> QDialog* { return new CRouteLengthDlg(); }},
        {"CRouteRelTranslateDlg", [&]() -> QDialog* { return new CRouteRelTranslateDlg(); }},
        {"CRouteTransformsDlg", [&]() -> QDialog* { return new CRouteTransformsDlg(); }},
        {"CRouteTrimDlg", [&]() -> QDialog* { return new CRouteTrimDlg(); }},
        {"CSortSurveyRoutes", [&]() -> QDialog* { return new CSortSurveyRoutes(); }},
        {"CSurveyLinesDlg", [&]() -> QDialog* { return new CSurveyLinesDlg(); }},
        {"CAddUserMarkDlg", [&]() -> QDialog* { return new CAddUserMarkDlg(); }},
        {"CCreateAreaPointDlg", [&]() -> QDialog* { return new CCreateAreaPointDlg(); }},
        {"CUtmForMapDlg", [&]() -> QDialog* { return new CUtmForMapDlg("UTM for map"); }},
        {"CPrinterTraceCfg", [&]() -> QDialog* { return new CPrinterTraceCfg(4); }},
        {"CPrintFileDlg", [&]() -> QDialog* { return new CPrintFileDlg(); }},
        {"CPrintrexCfgDlg", [&]() -> QDialog* { return new CPrintrexCfgDlg(); }},
        {"CAddDeviceToStatus", [&]() -> QDialog* { return new CAddDeviceToStatus(); }},
        {"CStatusOutputCfg",
         [&]() -> QDialog* {
             // The header text, four byte values written in hex, is set before Load(), so that it
             // is in place when Load() runs. Setting it afterwards would leave the sample out of
             // what Load() works with.
             auto* d = new CStatusOutputCfg(nullptr);
             d->m_header = "0x00 0x00 0x00 0x08";
             d->Load();
             return d;
         }},
        {"CTiltlerCfg", [&]() -> QDialog* { return new CTiltlerCfg(); }},
        {"CTransmitterCfg",
         [&]() -> QDialog* {
             return new CTransmitterCfg({"GPS", "TALVIN"});
         }},
        {"CTransmittersDlg",
         [&]() -> QDialog* {
             // The list of transmitters is empty, so this dialog is measured with none set up,
             // only with the two names it is offered.
             return new CTransmittersDlg(transmitters, {"GPS", "TALVIN"});
         }},
        {"CSlotCfg", [&]() -> QDialog* { return new CSlotCfg(&slot); }},
        {"CTraceCfg", [&]() -> QDialog* { return new CTraceCfg(&trace, 4); }},
        {"CBinaryParserDlg", [&]() -> QDialog* { return new CBinaryParserDlg(parser, false); }},
        {"CMapCOMMPortDlg",
         [&]() -> QDialog* {
             // The record is value-initialised, so the dialog is checked for a port that has no
             // settings yet. SetRecord() has to come before the dialog is returned, since nothing
             // after that fills it.
             auto* d = new CMapCOMMPortDlg(nullptr, {"COM1"}, {});
             d->SetRecord(CommDrvPortRecord{}, "");
             return d;
         }},
        {"CTestCommDrvDlg", [&]() -> QDialog* { return new CTestCommDrvDlg(nullptr, CommDrvPortRecord{}, 9, {}); }},
        {"CAlarmWnd",
         [&]() -> QDialog* {
             // The window is built on the alarm first, then the alarm gets its text, and
             // ShowWarning() comes last, once there is a sentence to show. The window keeps to the
             // alarm declared above, so the alarm must not be destroyed before it.
             auto* w = new CAlarmWnd(&alarm, nullptr);
             alarm.SetText("Stop data flow from GPS!", nullptr, nullptr);
             w->ShowWarning(false);
             return w;
         }},
        {"CColorBtnDlg", [&]() -> QDialog* { return new CColorBtnDlg(&colourButton); }},
        {"CDisplayCfg", [&]() -> QDialog* { return new CDisplayCfg(slotWnd, nullptr); }},
        {"CPrinterCfg",
         [&]() -> QDialog* {
             // Start() is called by hand in both printer rows, because ExpectWhole only shows and
             // hides a dialog. Whatever Start() sets up has to be there before the texts are
             // measured.
             auto* d = new CPrinterCfg(&printer);
             d->Start();
             return d;
         }},
        {"CPrinterSlotCfg",
         [&]() -> QDialog* {
             auto* d = new CPrinterSlotCfg(printerSlot, &printer);
             d->Start();
             return d;
         }},
        {"CT76MsgDlg", [&]() -> QDialog* { return new CT76MsgDlg(nullptr); }},
    };
    // Calling make() here means that each dialog is built, checked and deleted before the next one
    // is made, so no two dialogs from the table exist at once. The unique_ptr deletes through
    // QDialog, whose destructor is virtual, so the derived class is destroyed in full.
    for (const auto& [name, make] : dialogs) {
        std::unique_ptr<QDialog> dlg(make());
        ExpectWhole(dlg.get(), name);
    }
}

// The wizards show one page at a time, each laid out in the sheet.
TEST(DialogFit, EveryWizardPageShowsItsTextsWhole)
{
    MessageRecorder boxes;
    // Both sheets go through the same steps by way of a CSurveyWizard pointer, the plain wizard
    // first and the GPS one second. Each sheet is deleted at the end of its round, and Qt deletes
    // its child pages with it.
    for (bool gps : {false, true}) {
        std::unique_ptr<CSurveyWizard> sheet(gps ? new CSurveyGPSWizard("GPS Survey Wizard", nullptr)
                                                 : new CSurveyWizard("Survey Wizard", nullptr, 0));
        // The sheet is shown once and stays shown while its pages are switched, which is why
        // ExpectWhole, which hides its window at the end, is not used here.
        sheet->show();
        // findChildren searches the whole tree below the sheet and also returns hidden widgets, so
        // the pages not on view at the moment are in the list too. The list is taken once; its
        // pointers must stay valid while the pages are switched.
        const QList<CWizardPage*> pages = sheet->findChildren<CWizardPage*>();
        // An empty list would let the loop below pass without checking a single page.
        ASSERT_FALSE(pages.isEmpty());
        for (CWizardPage* page : pages) {
            // The GPS wizard keeps the survey wizard's pages it does not show.
            if (gps && sheet->FindPage(page->IDD()) != page)
                continue;
            // Fatal on purpose: if the switch fails, the sheet still shows another page, and the
            // measurements that follow would be reported under the wrong number. It ends the whole
            // test, so later pages and a wizard still to come are not checked either.
            ASSERT_TRUE(sheet->SetActivePage(page->IDD())) << page->IDD();
            // Compares pointers and not just numbers. If two pages had the same IDD, activating by
            // number could bring up the first one twice, and the second would pass without being
            // looked at.
            ASSERT_EQ(sheet->GetActivePage(), page);
            const std::string name = (gps ? "GPS wizard page " : "wizard page ") + std::to_string(page->IDD());
            // The whole sheet is measured, not the page alone, because the page is laid out inside
            // it. A text cut off in the sheet's own part is therefore reported again for each
            // page.
            for (const std::string& cut : dialogfit::CutTexts(sheet.get(), ColourSwatch))
                ADD_FAILURE() << name << ": " << cut;
            ExpectSpelledRight(sheet.get(), name);
        }
    }
}

// A window that cannot be made small enough for a 1024x768 screen is cut
// there, whatever its own size shows: each side is reported.
TEST(DialogFit, AWindowLargerThanTheSmallestScreenIsReported)
{
    // One side is too large in each of the first two cases: 1100 is over 1024 while 100 fits in
    // 768, and 800 is over 768 while 100 fits in 1024. The last case, 900 by 600, fits both ways,
    // and its null text means that no report is expected.
    const struct
    {
        int width, height;
        const char* reported;
    } cases[] = {{1100, 100, "window width"}, {100, 800, "window height"}, {900, 600, nullptr}};
    for (const auto& c : cases) {
        // A new dialog for each case. setMinimumSize enlarges a widget but does not shrink it
        // back, so a reused dialog would still be 1100 wide when the 800 high case is measured,
        // and its size would no longer come from that case alone.
        QDialog dlg;
        dlg.setMinimumSize(c.width, c.height);
        // No swatch callback is needed, as this dialog has no buttons. With no child widgets it
        // has no texts to cut off either, so what comes back concerns the window's size.
        const std::vector<std::string> cut = dialogfit::CutTexts(&dlg);
        // The case that fits ends here; going on would read cut[0] from a list that should be
        // empty.
        if (!c.reported) {
            EXPECT_TRUE(cut.empty()) << c.width << "x" << c.height;
            continue;
        }
        // Exactly one entry shows that the side within the limit is not reported along with the
        // other. The check is fatal because the next line reads cut[0], which is undefined for an
        // empty vector.
        ASSERT_EQ(cut.size(), 1u) << c.width << "x" << c.height;
        // Only the part that names the side is looked for, so the rest of the message may change
        // without breaking this test.
        EXPECT_NE(cut[0].find(c.reported), std::string::npos) << cut[0];
    }
}
