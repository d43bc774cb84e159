/*
 * Implements the wizard pages for welcome, survey file, GPS, GPS display, magnetometers,
 * calibration and finish, and keeps the answers given on them. Pages with answers hold them in
 * plain members; DoDataExchange copies them to and from the Qt controls, so handlers read the
 * controls first, work on the members and then show the result. The Next handlers check the
 * answers and return 0, -1 or a template number to the sheet. Pages pass answers on through
 * m_pSheet, which is tested before it is followed: units and a detected meridian go to the offset
 * pages, the magnetometer type to the calibration page. List positions are themselves the stored
 * answers, so the order of list entries matters.
 */
#include "WizardPages.h"

#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"
#include "wizard/SurveyFileName.h"
#include "wizard/WizardAnswers.h"
#include "wizard/MagSetup.h"
#include "platform/ui/DialogExchange.h"
#include "magnetometers/MagHost.h"
#include "magnetometers/T76Mag.h"
#include "magnetometers/Tx90Config.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "wizard/ScratchGps.h"
#include "wizard/dialogs/AutoDetectSerialPort.h"
#include "map/dialogs/GpsPlotCfg.h"
#include "devices/links/ComPort.h"
#include "devices/links/Serial.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <QFormLayout>
#include <QLabel>

// The position in this table is the type number kept in m_nType, and the code branches on it: 0 to
// 5 are set up by ConfigureT7x, 6 is queried as a proton magnetometer, 7 to 9 are the coil
// systems. User patterns follow from 10. Reordering or inserting entries changes what every one of
// those tests means.
const char* const g_builtInHardwareTypes[10] = {
    "1 T7x/T28 mag system",         "1 T7x/T28 mag with depth sensor", "1 T7x/T28 mag  depth & altimiter",
    "2 T7x/T28 mag system",         "2 T7x/T28 mag with depth sensors", "2 T7x/T28 mag  depths & altimiters",
    "T76 / T64 proton magnetometer", "Helvo 12 1 coil system",          "Helvo 12 2 coil system",
    "Helvo 12 3 coil system"};

namespace {

// The probe takes the ports that exist, not COM1 to COM20.
QString AutosetText()
{
    return QStringLiteral("Autoset communication parameters (first %1 ports found)").arg(PROBE_PORTS);
}

} // namespace

CWizardWelcome::CWizardWelcome()
    : CWizardPage(IDD_WIZARD_WELCOME, "Welcome to Magnetic survey Wizard",
                  "The following screens create a new survey step by step.\r\n"
                  "Connect the magnetometer and the GPS receiver and switch them on before you go on; "
                  "the survey can also be configured without them.")
{
}

// Replaces the default Back and Next with Next alone, because no page comes before this one.
int CWizardWelcome::OnSetActive()
{
    if (m_pSheet)
        m_pSheet->SetWizardButtons(PSWIZB_NEXT);
    return 1;
}

CWizardFinishPage::CWizardFinishPage()
    : CWizardPage(IDD_WIZARD_FINISH, "Finish",
                  "After Finish the program enables the GPS and magnetometer devices, creates displays for them "
                  "and configures the printer output.\r\n"
                  "Display and device settings can be changed later through the menu item "
                  "\"Configure / Input devices\".\r\n"
                  "The new survey can serve as a template for later surveys.")
{
}

// Offers Finish in place of Next, so the walk through the pages ends here.
int CWizardFinishPage::OnSetActive()
{
    if (m_pSheet)
        m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return 1;
}

// Fills the type list in two parts, the ten built-in types and then the names from the pattern
// file. That order lets the other methods turn a list index into a pattern index by subtracting
// 10.
CWizardMagPage::CWizardMagPage()
    : CWizardPage(IDD_WIZARD_MAG, "Magnetometer(s) Setup",
                  "Connect the magnetometer(s) to the computer and make sure they are running. "
                  "Press \"Autoset communication parameters\" to find the serial port and baud rate.\r\n"
                  "Select the magnetometer type (one or two magnetometers) and the cycle rate.\r\n"
                  "After \"Next\" the program communicates with the magnetometer assembly and configures it; "
                  "when there are problems it stays on this page."),
      m_patterns(std::make_unique<CRegExpSet>())
{
    // The first sensor row starts out enabled; ConfigureT7x later fills the table for types 0 to
    // 5.
    m_sensorTable[0].enabled = 1;
    auto* form = new QFormLayout(Body());
    m_portList = new QComboBox(Body());
    FillPortList(m_portList);
    m_baudList = new QComboBox(Body());
    // Takes one entry fewer than the GPS page. Both lists start at the first entry of g_baudTable,
    // so an index means the same rate in either.
    FillBaudList(m_baudList, 15);
    m_cycleEdit = new QLineEdit(Body());
    m_typeList = new QComboBox(Body());
    for (const char* text : g_builtInHardwareTypes)
        m_typeList->addItem(QString::fromUtf8(text));

    // A missing pattern file leaves the ten built-in types.
    if (m_patterns->Load(JoinPath(JoinPath(GetProgramFolder(), "regexp"), "Magnetometer.regexp")) >= 0) {
        // Patterns that fail to compile are reported, but the page is still built and the names
        // are still fetched below.
        std::string errors;
        if (m_patterns->CompileAll(errors) != 0)
            AfxMessageBox("Error parsing regular expressions:\n" + errors, MB_OK | MB_ICONEXCLAMATION);
    }
    // The three lists are used in parallel: entry n of each belongs to type 10 + n. OnWizardNext
    // checks the sizes of the keyword and template lists separately, so a shorter one is not read
    // past its end.
    m_patterns->GetUserPatternNames(m_patternNames);
    m_patterns->GetFirstKeywords(m_patternKeywords);
    m_patterns->GetSecondKeywords(m_patternTemplates);
    for (const std::string& name : m_patternNames)
        m_typeList->addItem(DecodeCoreText(name));

    m_autosetButton = new QPushButton(AutosetText(), Body());
    form->addRow("Port:", m_portList);
    form->addRow("Baud Rate", m_baudList);
    form->addRow("Cycle time, s:", m_cycleEdit);
    form->addRow(new QLabel("Hardware type:", Body()), m_typeList);
    form->addRow(m_autosetButton);
    connect(m_autosetButton, &QPushButton::clicked, this, [this] { OnAutoset(); });
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so
    // showing stored answers with DoDataExchange does not run OnTypeChanged.
    connect(m_typeList, QOverload<int>::of(&QComboBox::activated), this, [this] { OnTypeChanged(); });
}

CWizardMagPage::~CWizardMagPage() = default;

// Looks at the cycle control again at every showing, because its state depends on a setting of the
// magnetometer host as well as on the selected type.
int CWizardMagPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    UpdateCycleControl();
    return 1;
}

void CWizardMagPage::DoDataExchange(bool toControls)
{
    if (toControls) {
        // An index outside the list becomes -1, which a combo box shows as no selection. With 256
        // ports, a stored m_nPort of 300 therefore leaves the port list blank.
        m_typeList->setCurrentIndex(m_nType >= 0 && m_nType < m_typeList->count() ? m_nType : -1);
        m_portList->setCurrentIndex(m_nPort >= 0 && m_nPort < m_portList->count() ? m_nPort : -1);
        m_baudList->setCurrentIndex(m_nBaud >= 0 && m_nBaud < m_baudList->count() ? m_nBaud : -1);
        ShowDouble(m_cycleEdit, m_dCycle);
    } else {
        TakeControls();
    }
}

// Reads the controls into the members and returns whether the cycle time was accepted within 0 to
// 100. The three list indexes are stored before that check, so they are up to date even when the
// result is false.
bool CWizardMagPage::TakeControls()
{
    m_nType = m_typeList->currentIndex();
    m_nPort = m_portList->currentIndex();
    m_nBaud = m_baudList->currentIndex();
    return ReadDouble(m_cycleEdit, 0, 100, m_dCycle);
}

void CWizardMagPage::UpdateCycleControl()
{
    const int t = m_typeList->currentIndex();
    const bool unconfigured = GetMagHost().GetDoNotConfigureT70() != 0;
    // The cycle time can be edited for type 6 in any case, and for types 0 to 5 only when the
    // program is to configure the magnetometer itself. Type 3 with the do-not-configure setting on
    // gives a disabled edit, type 6 an enabled one, type 7 and above a disabled one.
    m_cycleEdit->setEnabled(!(t >= 7 || (t <= 5 && unconfigured)));
}

// Runs after the user picks a type. Only type 6 changes the cycle time: a text that is no number,
// or a value such as 0.5, becomes 1.0, while 2 stays as typed.
void CWizardMagPage::OnTypeChanged()
{
    m_nType = m_typeList->currentIndex();
    UpdateCycleControl();
    bool number = false;
    const double cycle = m_cycleEdit->text().trimmed().toDouble(&number);
    if (m_nType == 6 && (!number || cycle < 1.0)) {
        m_dCycle = 1.0;
        ShowDouble(m_cycleEdit, m_dCycle);
    }
}

namespace {

// Asked when the sensor table does not match the chosen type; OK goes on regardless, any other
// answer keeps the wizard on the page.
const char* const kNotConfigured =
    "Magnetometer has not been configured. It can be because:\n 1. It is not connected to computer or not "
    "powered up.\n2. Number of magnetic sensors is different from what you requested.\n3. Program can not "
    "access serial port because it does not exist or used by another program.\n\nIf you want to continue "
    "anyway, press \"OK\". To repeat configuration, press \"Cancel\"";

const char* const kProtonNotConfigured =
    "Magnetometer has not been configured. It can be because:\n 1. It is not connected to computer or not "
    "powered up.\n2. Program can not access serial port because it does not exist or used by another "
    "program.\n\nIf you want to continue anyway, press \"OK\". To repeat configuration, press \"Cancel\"";

} // namespace

// Checks the answers in steps that each may keep the page: the cycle time, the detection, then
// port and baud rate. After that the type decides the way on: types 7 and above need no
// configuration here and leave early, 0 to 5 run ConfigureT7x, and 6 is queried directly.
int CWizardMagPage::OnWizardNext()
{
    if (!TakeControls())
        return -1;
    // Only a successful OnAutoset sets m_bDetected, so a port chosen by hand brings this question
    // at each Next. OK accepts the hand-picked values.
    if (!m_bDetected &&
        AfxMessageBox("Magnetometer or helvo 12 has not been detected. If it is connected to computer and working "
                      "now\n please answer \"Cancel\" and try \"Autoset communication parameters\". If it is "
                      "not\n connected and you are certain about port and baud rate you are going to use, press "
                      "\"Ok\"",
                      MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return -1;
    if (m_nType >= 0 && m_nType <= 9) {
        // Rebuilt from the base name each time: Next twice names it once.
        const bool feet = !m_pSheet || m_pSheet->m_filePage->m_nUnits != 0;
        // Units index 0 is meters and anything else counts as feet; a page without a sheet also
        // takes feet. Pattern types are left out here because their template comes from the
        // pattern file below.
        m_strTemplate = ChartTemplateName(m_nType, feet);
    }
    // Types 7 to 9 give a negative n and keep the template name set above. Type 12 gives n = 2 and
    // takes the third keyword and the third template; if the template list is shorter, the
    // template is cleared so that no name from an earlier choice remains.
    if (m_nType >= 7) {
        const int n = m_nType - 10;
        if (n >= 0 && n < static_cast<int>(m_patternKeywords.size())) {
            m_strKeyword = m_patternKeywords[static_cast<size_t>(n)];
            m_strTemplate = n < static_cast<int>(m_patternTemplates.size()) ? m_patternTemplates[static_cast<size_t>(n)]
                                                                             : std::string();
        }
        return IDD_WIZARD_INT_YES;
    }
    if (!TakeControls())
        return -1;
    // A combo box without a selection reports -1, and neither the configuration tool nor the query
    // can be given such an index.
    if (m_nPort < 0 || m_nBaud < 0) {
        AfxMessageBox("Please specify port and baud rate for magnetometer!", MB_OK);
        return -1;
    }
    if (m_nType >= 0 && m_nType <= 5)
        return ConfigureT7x();
    if (m_nType == 6) {
        if (QueryProtonMagnetometer())
            return IDD_WIZARD_INT_YES;
        return AfxMessageBox(kProtonNotConfigured, MB_OKCANCEL | MB_ICONQUESTION) == IDOK ? IDD_WIZARD_INT_YES : -1;
    }
    // Reached only when no type is selected: 0 to 5, 6, and 7 and above have all returned by now.
    AfxMessageBox("Con not configure T70/T71/T73 magnetometer", MB_OK | MB_ICONSTOP);
    return -1;
}

// Obtains the sensor table and its total in one of two ways, then compares them with the chosen
// type. Returns -1 to stay on the page, otherwise the page that follows from the route. Expects
// OnWizardNext to have checked port, baud rate and a type of 0 to 5.
int CWizardMagPage::ConfigureT7x()
{
    int total = 0;
    if (GetMagHost().GetDoNotConfigureT70()) {
        // With the do-not-configure setting on, the tool is not run and no result file is read;
        // the table is filled from the type alone.
        total = FillExpectedTx90Table(m_nType, m_sensorTable);
    } else {
        // Port and baud rate go in as list indexes, not as a COM number or a rate: COM3 is passed
        // as 2.
        const std::string line = BuildTx90CommandLine(m_nPort, m_nBaud, m_dCycle, m_nType);
        Trace("%s\n", line.c_str());
        int exitCode = 0;
        // The question appears both when the tool could not be run and when it ended with a
        // nonzero exit code. The test order matters, since the exit code is looked at only after a
        // successful run. OK goes on to read the result file all the same.
        if ((!RunTx90Tool(Tx90CommandArguments(line), exitCode) || exitCode != 0) &&
            AfxMessageBox("T70/T71/T73 configuration tool failed. \nPlease check that file tx90cfg.exe exist and "
                          "available.\n\nPress OK to continue, CANCEL to retry configure",
                          MB_OKCANCEL | MB_ICONSTOP) != IDOK)
            return -1;
        Tx90Result result;
        // The rows are read into a local array first, so a result file that cannot be read leaves
        // m_sensorTable as it was.
        T70CounterRow rows[T70_ROWS];
        int transport = 0;
        std::string host, netPort;
        if (!ReadTX90CfgIni(result, rows, transport, host, netPort)) {
            AfxMessageBox("Could not parse tx90cfg.ini\nPlease check number of mags available!", MB_OK);
            return -1;
        }
        std::copy(std::begin(rows), std::end(rows), std::begin(m_sensorTable));
        total = result.totalCounter;
    }
    // A mismatch is not final: the user may accept it and go on with the table as it was read or
    // filled.
    if (!Tx90TableMatches(m_nType, total, m_sensorTable) &&
        AfxMessageBox(kNotConfigured, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return -1;
    return SurveyWizardNext(IDD_WIZARD_MAG, Route());
}

// Returns nonzero when the magnetometer answered, which OnWizardNext takes as leave to go on. If
// m_protonQuery is set it replaces the device access entirely, and filling m_channelNames is then
// up to that function. Otherwise the channel names are fetched whatever the query returned.
int CWizardMagPage::QueryProtonMagnetometer()
{
    if (m_protonQuery)
        return m_protonQuery(*this);
    CT76Mag device;
    device.m_portIndex = m_nPort;
    device.m_baudIndex = m_nBaud;
    const int result = device.QueryParameters();
    device.GetChannelNames(m_channelNames);
    return result;
}

// Searches for the port and baud rate of the selected type and takes them over only on success.
// The detected flag is cleared before the question, so a cancelled or failed search also withdraws
// an earlier detection. The result of TakeControls is ignored because the search does not use the
// cycle time.
void CWizardMagPage::OnAutoset()
{
    m_bDetected = 0;
    TakeControls();
    if (AfxMessageBox("Survey Wizard will now attempt to detect serial port parameters for\n your magnetometer(s). "
                      "Please make sure magnetometer is connected to your computer and \n powered on. Allow some "
                      "time to warm up.\n\nDetection can take as long as few minutes, please be patient.",
                      MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    const int t = m_nType;
    const char* prefix = "";
    // The terminator is a character code: 10 is line feed, and 13, used for types 7 to 9, is
    // carriage return.
    int mode = 0, terminator = 10;
    ProbeAcceptFn rule = PatternAcceptRule;
    // Each group of built-in types is recognised by the first character of its lines. Pattern
    // types, and a list with no selection, match none of the branches and keep PatternAcceptRule.
    if (t >= 0 && t <= 5) {
        prefix = "$", mode = 1, rule = PrefixAcceptRule;
    } else if (t == 6) {
        prefix = "=", mode = 1, rule = PrefixAcceptRule;
    } else if (t >= 7 && t <= 9) {
        prefix = "@", mode = 1, terminator = 13, rule = PrefixAcceptRule;
    }
    // Type 12 selects pattern 2; a type below 10 gives -1, for no particular pattern. The context
    // lives on the stack and borrows m_patterns, so it must not be used after the search has
    // returned.
    PatternRuleContext patterns{m_patterns.get(), t >= 10 ? t - 10 : -1};
    // The search works on copies, so a failure leaves the port and baud rate the user had chosen.
    int baud = m_nBaud, port = m_nPort;
    if (!AutoDetectSerialPort(prefix, &baud, &port, this, mode, nullptr, terminator, rule,
                              rule == PatternAcceptRule ? &patterns : nullptr)) {
        AfxMessageBox("Can not autodetect magnetometer or helvo 12. If it is connected and running, please check:\n1. "
                      "No other program (like Hyperterminal) is working with port during autodetect\n2. Cable "
                      "between PC and magnetometer.\n\nConsult your magnetometer manual for details. Then repeat "
                      "autodetection.\n\nIf magnetometer is not connected, do not pay attention to this message.",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    AfxMessageBox(t >= 7 && t <= 9 ? "Helvo 12 EM has been detected!" : "Magnetometer has been detected!",
                  MB_OK | MB_ICONINFORMATION);
    // The members must be set before DoDataExchange(true), which would otherwise show the old port
    // and baud rate again.
    m_nPort = port;
    m_nBaud = baud;
    DoDataExchange(true);
    m_bDetected = 1;
}

// Creates the scratch GPS together with the page and loads its patterns once; OnAutoset hands the
// same object to the accept rule at every search.
CWizardGpsPage::CWizardGpsPage()
    : CWizardPage(IDD_WIZARD_GPS, "GPS setup",
                  "Choose the serial port and baud rate of the GPS receiver, or let the wizard find them "
                  "with the Autoset button while the receiver is connected and sending its NMEA sentences.\r\n"
                  "Set the quality warning: differential fix required and the least number of satellites."),
      m_scratchGps(std::make_unique<CWizardScratchGps>())
{
    m_scratchGps->LoadPatterns();
    auto* form = new QFormLayout(Body());
    m_portList = new QComboBox(Body());
    FillPortList(m_portList);
    m_baudList = new QComboBox(Body());
    FillBaudList(m_baudList, 16);
    m_differential = new QCheckBox("Differential GPS fix required", Body());
    m_satellites = new QSpinBox(Body());
    // The spin box limits what it is given: a stored count of 15 would show as 12 and be read back
    // as 12.
    m_satellites->setRange(0, 12);
    m_autosetButton = new QPushButton(AutosetText(), Body());
    form->addRow("Port:", m_portList);
    form->addRow("Baud Rate", m_baudList);
    form->addRow(m_differential);
    form->addRow("Number of satellites not less:", m_satellites);
    form->addRow(m_autosetButton);
    connect(m_autosetButton, &QPushButton::clicked, this, [this] { OnAutoset(); });
}

CWizardGpsPage::~CWizardGpsPage() = default;

int CWizardGpsPage::OnSetActive()
{
    // Only a wizard that ends on the GPS page offers Finish here.
    if (m_pSheet)
        m_pSheet->SetWizardButtons(m_pSheet->GetRouteMethodPage() == -1 ? PSWIZB_BACK | PSWIZB_FINISH
                                                                         : PSWIZB_BACK | PSWIZB_NEXT);
    return 1;
}

void CWizardGpsPage::DoDataExchange(bool toControls)
{
    if (toControls) {
        m_portList->setCurrentIndex(m_nPort >= 0 && m_nPort < m_portList->count() ? m_nPort : -1);
        m_baudList->setCurrentIndex(m_nBaud >= 0 && m_nBaud < m_baudList->count() ? m_nBaud : -1);
        m_differential->setChecked(m_bDifferential);
        m_satellites->setValue(m_nSatellites);
    } else {
        m_nPort = m_portList->currentIndex();
        m_nBaud = m_baudList->currentIndex();
        m_bDifferential = m_differential->isChecked();
        m_nSatellites = m_satellites->value();
    }
}

// Asks for confirmation while nothing has been detected, then follows the sheet's
// GetRouteMethodPage. A positive template number is passed on; both 0 and -1 become 0, the
// neighbour in order, so that -1 is not taken as "stay".
int CWizardGpsPage::OnWizardNext()
{
    if (!m_bDetected &&
        AfxMessageBox("GPS has not been detected. If it is connected to computer and working computer now\n please "
                      "answer \"Cancel\" and try \"Autoset communication parameters\". If GPS is not\n connected and "
                      "you are certain about port and baud rate you are going to use, press \"Ok\"",
                      MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return -1;
    const int route = m_pSheet ? m_pSheet->GetRouteMethodPage() : 0;
    return route > 0 ? route : 0;
}

// Works like the search on the magnetometer page, with the flag cleared first and copies of port
// and baud rate, but may also bring back a central meridian for the offset pages.
void CWizardGpsPage::OnAutoset()
{
    m_bDetected = 0;
    DoDataExchange(false);
    if (AfxMessageBox("Survey Wizard will now attempt to detect serial port parameters for\n your GPS. Please make "
                      "sure GPS is connected to your computer and \n sends its data, and set next transmission "
                      "parameters on GPS side are set:\n 8 data bits, Parity None, Stop bits: 1 and Flow control "
                      "None.\nMake sure GPS generates supported NMEA 0183 messages. Please see your GPS\nmanual for "
                      "details.\n\nDetection can take as long as few minutes, please be patient.",
                      MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
        return;
    // NaN stands for "no meridian found", so every real number, zero included, can count as a
    // result.
    double meridian = std::numeric_limits<double>::quiet_NaN();
    int baud = m_nBaud, port = m_nPort;
    if (!AutoDetectSerialPort("$GPGGA", &baud, &port, this, 0, &meridian, 10, GpsAcceptRule, m_scratchGps.get())) {
        AfxMessageBox("Can not autodetect GPS. If GPS is connected and running, please check:\n1. GPS outputs "
                      "supported NMEA 0183 (GGA, RMC, etc) strings\n2. GPS COM parameters are: 8 data bits, Parity "
                      "None, 1 stop bit, no flow control.\n3. No other program (like Hyperterminal) is working with "
                      "port during autodetect\n4. Cable between PC and GPS.\n\nConsult your GPS manual for details. "
                      "Then repeat autodetection.\n\nIf GPS is not connected, do not pay attention to this message.",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    AfxMessageBox("GPS has been detected!", MB_OK | MB_ICONINFORMATION);
    m_nPort = port;
    m_nBaud = baud;
    DoDataExchange(true);
    m_bDetected = 1;
    // Both offset pages get the meridian, so it is in place whichever of them the user reaches.
    // Without a detected meridian they keep what they have.
    if (!std::isnan(meridian) && m_pSheet) {
        m_pSheet->m_simpleOffsetPage->SetCentralMeridian(meridian);
        m_pSheet->m_offsetsPage->SetCentralMeridian(meridian);
    }
}

// Lists COM1 to COM256 whether or not they exist, so that index i always means COM i+1 and a
// stored index keeps its meaning when devices come and go. COM3 is index 2. The ports present are
// looked up once and affect only the entry texts.
void FillPortList(QComboBox* list)
{
    const std::map<int, std::string> present = ListComPorts();
    list->clear();
    for (int com = 1; com <= 256; ++com)
        list->addItem(QString::fromStdString(ComPortEntryText(com, present)));
}

// The list index equals the index in g_baudTable. A count of 15 gives entries 0 to 14; a larger
// count than 16 is cut to 16.
void FillBaudList(QComboBox* list, int count)
{
    list->clear();
    for (int j = 0; j < count && j < 16; ++j)
        list->addItem(QString::number(g_baudTable[j]));
}

CWizardGpsDispPage::CWizardGpsDispPage()
    : CWizardPage(IDD_WIZARD_GPS_DISP, "GPS display properties",
                  "This page sets the colours and the annotation font of the GPS window and a user-supplied map. "
                  "Press Next to keep the defaults.\r\n"
                  "The user map is a text file with one latitude/longitude pair per line; a blank line ends a "
                  "polyline. Its coordinates must use the datum of the GPS.")
{
    // The default annotation font: Courier New at 8 points on the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen to ask, 96 dots per inch is assumed.
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    m_faceName = "Courier New";
    // Points are turned into pixels at 72 points per inch. At 96 dpi, 8 * 96 / 72 = 10.67 rounds
    // to 11, so the height is -11 and m_nPointSize below becomes 110. In Windows font terms a
    // negative height means the character height without internal leading.
    m_nCharHeight = -static_cast<int>(std::lround(8.0 * dpi / 72.0));
    m_nPointSize = 10 * std::abs(m_nCharHeight);
    m_nWeight = 400;
    m_bItalic = 0;

    auto* layout = new QVBoxLayout(Body());
    m_coloursButton = new QPushButton("Press here to set colors, annotation font and user-supplied map", Body());
    m_importButton = new QPushButton("Map import....", Body());
    m_predefBox = new QCheckBox("Use pre-defined GPS window layout with mini-windows", Body());
    layout->addWidget(m_coloursButton);
    layout->addWidget(m_importButton);
    layout->addWidget(m_predefBox);
    layout->addStretch(1);
    QObject::connect(m_coloursButton, &QPushButton::clicked, this, [this] { OnSetColours(); });
    QObject::connect(m_importButton, &QPushButton::clicked, this, [this] { OnMapImport(); });
    // The dialog is run through a replaceable function so that OnSetColours can work without a
    // real window. ToControls must come before exec, or the dialog would open without the values
    // set in its members.
    m_runPlotCfg = [](CGpsPlotCfg& dlg) {
        dlg.ToControls();
        return dlg.exec() == QDialog::Accepted;
    };
}

CWizardGpsDispPage::~CWizardGpsDispPage() = default;

void CWizardGpsDispPage::DoDataExchange(bool toControls)
{
    if (toControls)
        m_predefBox->setChecked(m_bUsePredefLayout != 0);
    else
        m_bUsePredefLayout = m_predefBox->isChecked() ? 1 : 0;
}

// Copies the page's settings into the dialog, runs it, and copies them back only if it was
// accepted, so Cancel changes nothing. The two copy lists mirror each other: a new setting must be
// added to both, or it is either not shown or lost on OK.
void CWizardGpsDispPage::OnSetColours()
{
    DoDataExchange(false);
    CGpsPlotCfg dlg(nullptr);
    dlg.m_annotationFont.colour = m_crText;
    dlg.m_annotationFont.size = m_nPointSize;
    // The face name is cut to FACE_MAX characters for the dialog; after OK the dialog's version
    // replaces m_faceName.
    dlg.m_annotationFont.face = m_faceName.substr(0, CMapWnd::FACE_MAX);
    dlg.m_annotationFont.height = m_nCharHeight;
    dlg.m_annotationFont.weight = m_nWeight;
    dlg.m_annotationFont.italic = m_bItalic;
    dlg.m_colours[CGpsPlotCfg::BACKGROUND] = m_crBackground;
    dlg.m_colours[CGpsPlotCfg::BORDER] = m_crBorder;
    dlg.m_colours[CGpsPlotCfg::POSITION] = m_crPosition;
    dlg.m_colours[CGpsPlotCfg::LOGGED] = m_crLoggedPosition;
    dlg.m_colours[CGpsPlotCfg::USER_MAP] = m_crUserMap;
    dlg.m_colours[CGpsPlotCfg::SURVEY_AREA] = m_crSurveyArea;
    dlg.m_colours[CGpsPlotCfg::MARK] = m_crMark;
    dlg.m_loadUserMap = m_bLoadUserMap;
    dlg.m_userMapFile = m_strUserMapFile;
    dlg.m_keepAspect = m_bKeepAspect;
    dlg.m_plotGrid = m_bDrawGrid;
    dlg.m_markSymbol = m_nMarkType;
    dlg.m_positionMode = m_nPositionMode;
    dlg.m_loggedPositionMode = m_nLoggedMode;
    // An empty m_runPlotCfg is treated like Cancel.
    if (!m_runPlotCfg || !m_runPlotCfg(dlg))
        return;
    m_crText = dlg.m_annotationFont.colour;
    m_nPointSize = dlg.m_annotationFont.size;
    m_faceName = dlg.m_annotationFont.face;
    m_nCharHeight = dlg.m_annotationFont.height;
    m_nWeight = dlg.m_annotationFont.weight;
    m_bItalic = dlg.m_annotationFont.italic;
    m_crBackground = dlg.m_colours[CGpsPlotCfg::BACKGROUND];
    m_crBorder = dlg.m_colours[CGpsPlotCfg::BORDER];
    m_crPosition = dlg.m_colours[CGpsPlotCfg::POSITION];
    m_crLoggedPosition = dlg.m_colours[CGpsPlotCfg::LOGGED];
    m_crUserMap = dlg.m_colours[CGpsPlotCfg::USER_MAP];
    m_crSurveyArea = dlg.m_colours[CGpsPlotCfg::SURVEY_AREA];
    m_crMark = dlg.m_colours[CGpsPlotCfg::MARK];
    m_bLoadUserMap = dlg.m_loadUserMap;
    m_strUserMapFile = dlg.m_userMapFile;
    m_bKeepAspect = dlg.m_keepAspect;
    m_bDrawGrid = dlg.m_plotGrid;
    m_nMarkType = dlg.m_markSymbol;
    m_nPositionMode = dlg.m_positionMode;
    m_nLoggedMode = dlg.m_loggedPositionMode;
}

// Does nothing until m_importMap is set. The name it returns is what OnSetColours next offers as
// the user map file.
void CWizardGpsDispPage::OnMapImport()
{
    if (m_importMap)
        m_strUserMapFile = m_importMap();
}

CWizardFilePage::CWizardFilePage()
    : CWizardPage(IDD_WIZARD_FILE, "Survey file name",
                  "Enter the name of the survey file; use Browse... to choose another folder.\r\n"
                  "The file must not exist: the program never overwrites one.\r\n"
                  "The survey file keeps all settings of the survey; it can later continue the survey "
                  "or serve as a template.")
{
    auto* form = new QFormLayout(Body());
    auto* row = new QHBoxLayout;
    m_fileEdit = new QLineEdit(Body());
    m_browseButton = new QPushButton("Browse...", Body());
    row->addWidget(m_fileEdit, 1);
    row->addWidget(m_browseButton);
    form->addRow("Survey file name:", row);
    m_unitsList = new QComboBox(Body());
    // The order is the stored value: 0 meters, 1 feet. The other pages rely on it by testing
    // m_nUnits against 0.
    m_unitsList->addItems({"meters", "feet"});
    form->addRow("Survey units:", m_unitsList);
    connect(m_browseButton, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

void CWizardFilePage::DoDataExchange(bool toControls)
{
    if (toControls) {
        m_fileEdit->setText(DecodeCoreText(m_strFile));
        m_unitsList->setCurrentIndex(m_nUnits >= 0 && m_nUnits < 2 ? m_nUnits : -1);
    } else {
        m_strFile = m_fileEdit->text().toStdString();
        m_nUnits = m_unitsList->currentIndex();
    }
}

// Leaves the page only with a name that ValidateSurveyFileName accepts, and hands the units to the
// offset pages on the way out, so they are set before either can be shown.
int CWizardFilePage::OnWizardNext()
{
    DoDataExchange(false);
    const int ok = ValidateSurveyFileName(m_strFile);
    // Rewritten before the result is looked at, so the edit shows m_strFile as it stands after the
    // check, even when the page stays.
    m_fileEdit->setText(DecodeCoreText(m_strFile));
    if (!ok)
        return -1;
    if (m_pSheet) {
        m_pSheet->m_simpleOffsetPage->SetFeet(m_nUnits != 0);
        m_pSheet->m_offsetsPage->SetFeet(m_nUnits != 0);
    }
    return CWizardPage::OnWizardNext();
}

// Reads the typed name first so that the dialog starts from it. A relative name is resolved
// against the current folder, an absolute one is used as it is. The dialog asks no overwrite
// question, since this page does not allow an existing file.
void CWizardFilePage::OnBrowse()
{
    DoDataExchange(false);
    const QString chosen =
        QFileDialog::getSaveFileName(this, "Save As", QDir::current().filePath(DecodeCoreText(m_strFile)),
                                     "Survey files (*.Survey);;All files (*)", nullptr,
                                     QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return;
    // The check runs on a copy, so a rejected choice leaves m_strFile alone and the edit shows the
    // previous name again.
    std::string path = chosen.toStdString();
    if (ValidateSurveyFileName(path))
        m_strFile = path;
    m_fileEdit->setText(DecodeCoreText(m_strFile));
}

namespace {

// Six significant digits hide the float's conversion noise: 0.1f shows as 0.1 and not as
// 0.100000001. A value with more digits is shortened, and reading the control back stores the
// shortened value: 1.2345678 becomes 1.23457.
QString FloatText(float v) { return QString::number(static_cast<double>(v), 'g', 6); }

} // namespace

CWizardCalibPage::CWizardCalibPage()
    : CWizardPage(IDD_WIZARD_CALIB, "T7x/T73 Depth / altimiter calibration",
                  "Depth sensors and altimeters need their calibration coefficients. Enter the factory values "
                  "(on the tail fin or in the manual), or check \"Do not enter calibration coefficients now\" "
                  "and calibrate by hand later.")
{
    auto* layout = new QVBoxLayout(Body());
    m_doNotEnter = new QCheckBox("Do not enter calibration coefficients now", Body());
    layout->addWidget(m_doNotEnter);
    auto* grid = new QGridLayout;
    const char* titles[4] = {"Depth: Magnetometer 1", "Altimiter: Magnetometer 1", "Depth: Magnetometer 2",
                             "Altimiter: Magnetometer 2"};
    for (int g = 0; g < 4; ++g) {
        auto* box = new QGroupBox(titles[g], Body());
        auto* form = new QFormLayout(box);
        // The group number splits into magnetometer and kind, which also give the grid row and
        // column. Group 3 is magnetometer 1, kind 1, counted from 0, and so gets edits 6 and 7.
        const int mag = g / 2, kind = g % 2; // kind 0 depth, 1 altimeter
        // References to the array slots, so that the edits created below land in m_edits itself.
        // This layout must match the value order in DoDataExchange and the index lists in
        // UpdateCalibControls.
        QLineEdit*& scale = m_edits[mag * 4 + kind * 2];
        QLineEdit*& bias = m_edits[mag * 4 + kind * 2 + 1];
        scale = new QLineEdit(box);
        bias = new QLineEdit(box);
        form->addRow("Scale:", scale);
        form->addRow("Bias:", bias);
        if (kind == 0) {
            // The reference picks the member that receives the checkbox; altimeter groups have
            // none.
            QCheckBox*& use = mag == 0 ? m_useDepth1 : m_useDepth2;
            use = new QCheckBox("Use depth for layback", box);
            form->addRow(use);
        }
        grid->addWidget(box, mag, kind);
    }
    layout->addLayout(grid);
    // The clicked signal is not sent by setChecked, so UpdateCalibControls can write the checkbox
    // through DoDataExchange without calling itself again.
    connect(m_doNotEnter, &QCheckBox::clicked, this, [this] { UpdateCalibControls(); });
}

// Fetches the type at every showing, because the user can go back and choose another one. It has
// to happen before UpdateCalibControls, which enables the edits by type.
int CWizardCalibPage::OnSetActive()
{
    CWizardPage::OnSetActive();
    if (m_pSheet)
        m_nType = m_pSheet->m_magPage->m_nType;
    UpdateCalibControls();
    return 1;
}

void CWizardCalibPage::DoDataExchange(bool toControls)
{
    // Pointers in the order of m_edits, scale before bias and depth before altimeter for each
    // magnetometer, so that one loop serves both directions.
    float* values[8] = {&m_fMag1DepthScale, &m_fMag1DepthBias, &m_fMag1AltScale, &m_fMag1AltBias,
                        &m_fMag2DepthScale, &m_fMag2DepthBias, &m_fMag2AltScale, &m_fMag2AltBias};
    if (toControls) {
        m_doNotEnter->setChecked(m_bDoNotEnter);
        for (int i = 0; i < 8; ++i)
            m_edits[i]->setText(FloatText(*values[i]));
        m_useDepth1->setChecked(m_bUseDepth1);
        m_useDepth2->setChecked(m_bUseDepth2);
        return;
    }
    m_bDoNotEnter = m_doNotEnter->isChecked();
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        const float v = m_edits[i]->text().trimmed().toFloat(&ok);
        // Text that is no number keeps the value the page had.
        if (ok)
            *values[i] = v;
    }
    m_bUseDepth1 = m_useDepth1->isChecked();
    m_bUseDepth2 = m_useDepth2->isChecked();
}

// Brings the controls in line with the checkbox and the magnetometer type. It reads the controls
// first, so that numbers already typed survive the refresh.
void CWizardCalibPage::UpdateCalibControls()
{
    DoDataExchange(false);
    // Ticking the box replaces all coefficients with neutral ones, scale 1 and bias 0, and
    // switches off the use of depth. The former numbers are not kept, so clearing the box again
    // enables the edits with 1 and 0 in them.
    if (m_bDoNotEnter) {
        m_fMag1DepthScale = m_fMag1AltScale = m_fMag2DepthScale = m_fMag2AltScale = 1.0f;
        m_fMag1DepthBias = m_fMag1AltBias = m_fMag2DepthBias = m_fMag2AltBias = 0.0f;
        m_bUseDepth1 = m_bUseDepth2 = 0;
        DoDataExchange(true);
    }
    // First everything follows the checkbox, then the type tests below only switch controls off.
    // In the other order this step would enable again what the type rules out.
    const bool on = !m_bDoNotEnter;
    for (QLineEdit* e : m_edits)
        e->setEnabled(on);
    m_useDepth1->setEnabled(on);
    m_useDepth2->setEnabled(on);
    // Type 1 keeps only the depth edits of magnetometer 1, type 2 adds its altimeter, and type 4
    // keeps the depth edits of both. Other types, such as 5 with depth and altimeter on both,
    // leave the controls as the checkbox set them.
    auto off = [](std::initializer_list<QWidget*> ws) {
        for (QWidget* w : ws)
            w->setEnabled(false);
    };
    // m_edits: 0..3 magnetometer 1 (depth scale, bias, altimeter scale, bias), 4..7 magnetometer 2.
    if (m_nType == 1)
        off({m_edits[2], m_edits[3], m_edits[4], m_edits[5], m_edits[6], m_edits[7], m_useDepth2});
    else if (m_nType == 2)
        off({m_edits[4], m_edits[5], m_edits[6], m_edits[7], m_useDepth2});
    else if (m_nType == 4)
        off({m_edits[2], m_edits[3], m_edits[6], m_edits[7]});
}
