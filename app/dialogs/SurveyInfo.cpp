/*
 * Shows the survey's description in a form and writes it as a text file beside the survey. Values
 * travel from the members to the edits in ToControls() and back in FromControls(); the edits are
 * found by object name, so the names in kFields tie the table, both copies and the enabling
 * together. On OK the form is read first, then checked, then formatted from the members and
 * written, and the dialog closes only if all of that succeeded. The two check boxes decide which
 * fields can be edited, which are required and which sections the text gets.
 */
#include "SurveyInfo.h"

#include "platform/File.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include <cstdio>

namespace {

struct FieldSpec
{
    // The key given to Field(), kept apart from the label because two rows are both labelled
    // "Sampling rate:".
    const char* name;
    const char* label;
};
// The constructor splits this table by index: 0 to 3 are the common fields, 4 to 7 the
// magnetometer's, 8 and 9 the EM-61's. A new entry needs those loop limits moved as well.
constexpr FieldSpec kFields[] = {
    {"operator", "Operator:"},
    {"site", "Site Name:"},
    {"mission", "Mission name:"},
    {"survey", "Survey name:"},
    {"height", "Array height:"},
    {"magRate", "Sampling rate:"},
    {"filter", "Filter setting:"},
    {"arrayConfig", "Array configuration:"},
    {"em61Rate", "Sampling rate:"},
    {"antenna", "Antenna Configuration (ABC):"},
};

// Two decimals for the form and the label file alike: 2.5 gives "2.50". A number too long for the
// buffer is cut by snprintf, not written past its end.
std::string Fixed2(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2lf", v);
    return buf;
}

// Blanks around the number are removed before AtofC() sees it.
double ParseDouble(const QString& text)
{
    return AtofC(text.trimmed().toStdString());
}

} // namespace

CSurveyInfo::CSurveyInfo(QWidget* parent)
    : QDialog(parent),
      m_magCheck(new QCheckBox(QStringLiteral("Magnetometer"), this)),
      m_em61Check(new QCheckBox(QStringLiteral("EM-61"), this))
{
    setWindowTitle(QStringLiteral("Survey information"));
    auto* form = new QFormLayout(this);
    for (int i = 0; i < 4; ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(kFields[i].name));
        form->addRow(QString::fromLatin1(kFields[i].label), e);
    }
    form->addRow(QStringLiteral("Common:"), m_magCheck);
    for (int i = 4; i < 8; ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(kFields[i].name));
        form->addRow(QString::fromLatin1(kFields[i].label), e);
    }
    form->addRow(m_em61Check);
    for (int i = 8; i < 10; ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(kFields[i].name));
        form->addRow(QString::fromLatin1(kFields[i].label), e);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    connect(m_magCheck, &QCheckBox::toggled, this, &CSurveyInfo::UpdateControls);
    connect(m_em61Check, &QCheckBox::toggled, this, &CSurveyInfo::UpdateControls);
    // Last, because ToControls() looks the edits up by name and they must exist by now. It shows
    // the members' defaults; a caller that sets members afterwards has to call ToControls() again.
    ToControls();
}

// Gives null for a name that no edit carries. The callers in this class use the result unchecked,
// so each name they pass must be spelled as in kFields.
QLineEdit* CSurveyInfo::Field(const char* name) const { return findChild<QLineEdit*>(QString::fromLatin1(name)); }

void CSurveyInfo::ToControls()
{
    auto set = [this](const char* n, const std::string& v) { Field(n)->setText(DecodeCoreText(v)); };
    set("operator", m_operator);
    set("site", m_siteName);
    set("mission", m_missionName);
    set("survey", m_surveyName);
    set("height", Fixed2(m_arrayHeight));
    set("magRate", Fixed2(m_magSamplingRate));
    set("filter", m_filterSetting);
    set("arrayConfig", m_arrayConfiguration);
    set("em61Rate", Fixed2(m_em61SamplingRate));
    set("antenna", m_antennaConfiguration);
    m_magCheck->setChecked(m_magnetometer != 0);
    m_em61Check->setChecked(m_em61 != 0);
    // Needed although the boxes are connected: toggled() is sent only when the state changes, so a
    // box that already had the right state would leave its fields' enabling untouched.
    UpdateControls();
}

// Disabled fields are read too, so unchecking a kind keeps its values in the members;
// FormatLabelText() is what leaves them out. Numbers come back as shown: 1.234 appears as "1.23"
// and returns as 1.23.
void CSurveyInfo::FromControls()
{
    auto get = [this](const char* n) { return Field(n)->text().toStdString(); };
    m_operator = get("operator");
    m_siteName = get("site");
    m_missionName = get("mission");
    m_surveyName = get("survey");
    m_arrayHeight = ParseDouble(Field("height")->text());
    m_magSamplingRate = ParseDouble(Field("magRate")->text());
    m_filterSetting = get("filter");
    m_arrayConfiguration = get("arrayConfig");
    m_em61SamplingRate = ParseDouble(Field("em61Rate")->text());
    m_antennaConfiguration = get("antenna");
    m_magnetometer = m_magCheck->isChecked() ? 1 : 0;
    m_em61 = m_em61Check->isChecked() ? 1 : 0;
}

void CSurveyInfo::UpdateControls()
{
    const bool mag = m_magCheck->isChecked();
    const bool em = m_em61Check->isChecked();
    for (const char* n : {"height", "arrayConfig", "filter", "magRate"})
        Field(n)->setEnabled(mag);
    for (const char* n : {"antenna", "em61Rate"})
        Field(n)->setEnabled(em);
}

void CSurveyInfo::accept()
{
    FromControls();
    // The four common texts are needed whatever is checked, and each checked kind adds its own.
    // With just EM-61 checked that makes five: these four and the antenna configuration.
    bool filled = !m_missionName.empty() && !m_operator.empty() && !m_siteName.empty() && !m_surveyName.empty();
    if (m_magnetometer)
        filled = filled && !m_arrayConfiguration.empty() && !m_filterSetting.empty();
    if (m_em61)
        filled = filled && !m_antennaConfiguration.empty();
    if (!filled) {
        AfxMessageBox("All fields must be filled in before you start!", MB_ICONWARNING);
        return;
    }
    // What was typed stays in the form until it is on disk: the operator can
    // make room or fix the folder and press OK again, or Cancel.
    if (!WriteLabelFile(m_surveyPath))
        return;
    QDialog::accept();
}

// Works from the members, not from the edits, so FromControls() must have run for typed text to
// appear; accept() sees to that. With neither kind checked, only the common lines stand between
// the start and end lines.
std::string CSurveyInfo::FormatLabelText() const
{
    std::string t = "Start Survey parameters\n";
    t += "\t\tOperator: " + m_operator + " \n";
    t += "\t\tSite name: " + m_siteName + " \n";
    t += "\t\tMission name: " + m_missionName + " \n";
    t += "\t\tSurvey name: " + m_surveyName + " \n";
    if (m_magnetometer) {
        t += "\tMagnetic survey.\n";
        t += "\t\tArray height : " + Fixed2(m_arrayHeight) + "\n";
        t += "\t\tSampling rate: " + Fixed2(m_magSamplingRate) + " \n";
        t += "\t\tFilter settings: " + m_filterSetting + " \n";
        t += "\t\tArray configuration: " + m_arrayConfiguration + " \n";
    }
    if (m_em61) {
        t += "\tEM61 survey.\n";
        t += "\t\tSampling rate: " + Fixed2(m_em61SamplingRate) + " \n";
        t += "\t\tAntenna configuration:  " + m_antennaConfiguration + " \n";
    }
    t += "End Survey parameters\n";
    return t;
}

bool CSurveyInfo::WriteLabelFile(const std::string& surveyPath) const
{
    // No path counts as success, so accept() can close the dialog without writing anything.
    if (surveyPath.empty())
        return true;
    // The ending is added, not exchanged: "run1.abc" becomes "run1.abc.lbl".
    const std::string path = surveyPath + ".lbl";
    if (ReplaceFileWith(path, TextModeBytes(FormatLabelText())))
        return true;
    AfxMessageBox("Can not write the survey label file " + path, MB_OK | MB_ICONEXCLAMATION);
    return false;
}
