#include "WizardPages.h"

#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"
#include "wizard/SurveyFileName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFormLayout>
#include <QLabel>

const char* const g_builtInHardwareTypes[10] = {
    "1 T7x/T28 mag system",         "1 T7x/T28 mag with depth sensor", "1 T7x/T28 mag  depth & altimiter",
    "2 T7x/T28 mag system",         "2 T7x/T28 mag with depth sensors", "2 T7x/T28 mag  depths & altimiters",
    "T76 / T64 proton magnetometer", "Helvo 12 1 coil system",          "Helvo 12 2 coil system",
    "Helvo 12 3 coil system"};

CWizardWelcome::CWizardWelcome()
    : CWizardPage(IDD_WIZARD_WELCOME, "Welcome to Magnetic survey Wizard",
                  "The following screens create a new survey step by step.\r\n"
                  "Connect the magnetometer and the GPS receiver and switch them on before you go on; "
                  "the survey can also be configured without them.")
{
}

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

int CWizardFinishPage::OnSetActive()
{
    if (m_pSheet)
        m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return 1;
}

CWizardMagPage::CWizardMagPage() : CWizardPage(IDD_WIZARD_MAG, "Magnetometer(s) Setup")
{
    auto* form = new QFormLayout(Body());
    m_typeList = new QComboBox(Body());
    for (const char* text : g_builtInHardwareTypes)
        m_typeList->addItem(QString::fromUtf8(text));
    form->addRow(new QLabel("Hardware type:", Body()), m_typeList);
}

int CWizardMagPage::OnSetActive() { return CWizardPage::OnSetActive(); }

void CWizardMagPage::DoDataExchange(bool toControls)
{
    if (toControls)
        m_typeList->setCurrentIndex(m_nType >= 0 && m_nType < m_typeList->count() ? m_nType : -1);
    else
        m_nType = m_typeList->currentIndex();
}

int CWizardMagPage::OnWizardNext()
{
    if (m_nType < 0) {
        AfxMessageBox("Con not configure T70/T71/T73 magnetometer", MB_OK | MB_ICONSTOP);
        return -1;
    }
    return CWizardPage::OnWizardNext();
}

CWizardGpsPage::CWizardGpsPage() : CWizardPage(IDD_WIZARD_GPS, "GPS setup") {}

int CWizardGpsPage::OnSetActive()
{
    // Only a wizard that ends on the GPS page offers Finish here.
    if (m_pSheet)
        m_pSheet->SetWizardButtons(m_pSheet->GetRouteMethodPage() == -1 ? PSWIZB_BACK | PSWIZB_FINISH
                                                                         : PSWIZB_BACK | PSWIZB_NEXT);
    return 1;
}

CWizardIntYesPage::CWizardIntYesPage() : CWizardPage(IDD_WIZARD_INT_YES, "Real time lay back") {}
CWizardSlotsPage::CWizardSlotsPage() : CWizardPage(IDD_WIZARD_SLOTS, "Display slot orientaion & properties") {}
CWizardGpsDispPage::CWizardGpsDispPage() : CWizardPage(IDD_WIZARD_GPS_DISP, "GPS display properties") {}
CWizardIntPage::CWizardIntPage() : CWizardPage(IDD_WIZARD_INT, "Interpolator Setup") {}
CWizardOffsetsPage::CWizardOffsetsPage() : CWizardPage(IDD_WIZARD_OFFSETS, "Layback parameters") {}
CWizardSimpleOffsetPage::CWizardSimpleOffsetPage() : CWizardPage(IDD_WIZARD_SIMPLE_OFFSET, "Layback parameters") {}
CWizardColumnsPage::CWizardColumnsPage() : CWizardPage(IDD_WIZARD_COLUMNS, "Interpolator file description") {}
CWizardSlotDispPage::CWizardSlotDispPage() : CWizardPage(IDD_WIZARD_SLOT_DISP, "Slot display parameters") {}
CWizardSlotDispH12Page::CWizardSlotDispH12Page()
    : CWizardPage(IDD_WIZARD_SLOT_DISP_H12, "Helvo 12 display parameters")
{
}
CWizardPrinterPage::CWizardPrinterPage() : CWizardPage(IDD_WIZARD_PRINTER, "Direct Printing setup") {}
CWizardPrintGDIPage::CWizardPrintGDIPage() : CWizardPage(IDD_WIZARD_PRINT_GDI, "Windows / network printer setup") {}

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

int CWizardFilePage::OnWizardNext()
{
    DoDataExchange(false);
    const int ok = ValidateSurveyFileName(m_strFile);
    m_fileEdit->setText(DecodeCoreText(m_strFile));
    if (!ok)
        return -1;
    if (m_pSheet) {
        m_pSheet->m_simpleOffsetPage->m_bFeet = m_nUnits != 0;
        m_pSheet->m_offsetsPage->m_bFeet = m_nUnits != 0;
    }
    return CWizardPage::OnWizardNext();
}

void CWizardFilePage::OnBrowse()
{
    DoDataExchange(false);
    const QString chosen =
        QFileDialog::getSaveFileName(this, "Save As", QDir::current().filePath(DecodeCoreText(m_strFile)),
                                     "Survey files (*.Survey);;All files (*)", nullptr,
                                     QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return;
    std::string path = chosen.toStdString();
    if (ValidateSurveyFileName(path))
        m_strFile = path;
    m_fileEdit->setText(DecodeCoreText(m_strFile));
}

namespace {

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
        const int mag = g / 2, kind = g % 2; // kind 0 depth, 1 altimeter
        QLineEdit*& scale = m_edits[mag * 4 + kind * 2];
        QLineEdit*& bias = m_edits[mag * 4 + kind * 2 + 1];
        scale = new QLineEdit(box);
        bias = new QLineEdit(box);
        form->addRow("Scale:", scale);
        form->addRow("Bias:", bias);
        if (kind == 0) {
            QCheckBox*& use = mag == 0 ? m_useDepth1 : m_useDepth2;
            use = new QCheckBox("Use depth for layback", box);
            form->addRow(use);
        }
        grid->addWidget(box, mag, kind);
    }
    layout->addLayout(grid);
    connect(m_doNotEnter, &QCheckBox::clicked, this, [this] { UpdateCalibControls(); });
}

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

void CWizardCalibPage::UpdateCalibControls()
{
    DoDataExchange(false);
    if (m_bDoNotEnter) {
        m_fMag1DepthScale = m_fMag1AltScale = m_fMag2DepthScale = m_fMag2AltScale = 1.0f;
        m_fMag1DepthBias = m_fMag1AltBias = m_fMag2DepthBias = m_fMag2AltBias = 0.0f;
        m_bUseDepth1 = m_bUseDepth2 = 0;
        DoDataExchange(true);
    }
    const bool on = !m_bDoNotEnter;
    for (QLineEdit* e : m_edits)
        e->setEnabled(on);
    m_useDepth1->setEnabled(on);
    m_useDepth2->setEnabled(on);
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
