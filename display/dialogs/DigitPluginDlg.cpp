/*
 * Edits the settings of a digit window through a copy: LoadFrom() fills the controls and members
 * from the window, the user changes them, and StoreTo() writes them back. The formula is the
 * central state. It lives in m_formula and is either typed by hand or generated from the term
 * lists m_names and m_coefficients plus the bias text. Adding a term or changing the bias
 * generates it anew, while the format controls just redraw the sample. The display range is edited
 * in a second dialog and kept in plain members until StoreTo().
 */
#include "DigitPluginDlg.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/PluginDigitWindow.h"
#include "display/controls/ColorBtn.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

namespace {
QString Num(double v)
{
    return QString::number(v, 'g', 15);
}
} // namespace

CAdvPluginDlg::CAdvPluginDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Advanced display parameters"));
    auto* form = new QFormLayout(this);
    m_filter = new QCheckBox(QStringLiteral("Only display data in the range below"), this);
    m_min = new QLineEdit(this);
    m_max = new QLineEdit(this);
    form->addRow(m_filter);
    form->addRow(QStringLiteral("Data minimum:"), m_min);
    form->addRow(QStringLiteral("Data maximum:"), m_max);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The limits can be edited only while the filter is on. The box starts unchecked, so no
    // toggled signal comes at first and enable() has to be called once below.
    auto enable = [this] {
        m_min->setEnabled(m_filter->isChecked());
        m_max->setEnabled(m_filter->isChecked());
    };
    connect(m_filter, &QCheckBox::toggled, this, enable);
    enable();
    ReserveTitleRoom(this);
}

CDigitPluginDlg::CDigitPluginDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Select data to display"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Data to display (formula)"), this), row++, 0, 1, 4);
    m_formulaEdit = new QLineEdit(this);
    m_clear = new QPushButton(QStringLiteral("Clear..."), this);
    grid->addWidget(m_formulaEdit, row, 0, 1, 3);
    grid->addWidget(m_clear, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Bias:"), this), row, 0);
    m_biasEdit = new QLineEdit(this);
    grid->addWidget(m_biasEdit, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Add terms to the data formula:"), this), row++, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Scale:"), this), row, 0);
    m_scaleEdit = new QLineEdit(QStringLiteral("1"), this);
    grid->addWidget(m_scaleEdit, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Channel:"), this), row, 2);
    m_channel = new QComboBox(this);
    grid->addWidget(m_channel, row, 3);
    m_add = new QPushButton(QStringLiteral("Add"), this);
    // The row counter moves on once for the Add button and once more after it: scale and channel
    // are in row 4, Add is in row 5 under the channel box, and the interval starts row 6.
    grid->addWidget(m_add, ++row, 3);
    ++row;
    grid->addWidget(new QLabel(QStringLiteral("Display update interval, ms:"), this), row, 0, 1, 2);
    m_interval = new QSpinBox(this);
    // The spin box clamps what LoadFrom() puts in, so a window with an interval of 50 ms shows
    // 100, and StoreTo() then writes 100 back. The two digit counts below are limited in the same
    // way.
    m_interval->setRange(100, 100000);
    grid->addWidget(m_interval, row++, 2);
    m_alarmOn = new QCheckBox(QStringLiteral("Check data in the range:"), this);
    m_low = new QLineEdit(this);
    m_high = new QLineEdit(this);
    grid->addWidget(m_alarmOn, row, 0);
    grid->addWidget(m_low, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("to:"), this), row, 2);
    grid->addWidget(m_high, row++, 3);
    m_beep = new QCheckBox(QStringLiteral("Use audio alarm"), this);
    grid->addWidget(m_beep, row++, 0);
    grid->addWidget(new QLabel(QStringLiteral("Annotation:"), this), row, 0);
    m_annotation = new QLineEdit(this);
    grid->addWidget(m_annotation, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Units:"), this), row, 2);
    m_units = new QLineEdit(this);
    grid->addWidget(m_units, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Digits before dot"), this), row, 0);
    m_width = new QSpinBox(this);
    m_width->setRange(1, 10);
    grid->addWidget(m_width, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Digits after dot"), this), row, 2);
    m_digits = new QSpinBox(this);
    m_digits->setRange(0, 10);
    grid->addWidget(m_digits, row++, 3);
    m_textColor = new CColorBtn(QStringLiteral("Text color"), this);
    m_backColor = new CColorBtn(QStringLiteral("Background"), this);
    m_alarmColor = new CColorBtn(QStringLiteral("Error color"), this);
    grid->addWidget(m_textColor, row, 0);
    grid->addWidget(m_backColor, row, 1);
    grid->addWidget(m_alarmColor, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Sample:"), this), row, 0);
    m_sample = new QLabel(this);
    grid->addWidget(m_sample, row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), row, 0);
    m_format = new QComboBox(this);
    m_format->addItems({QStringLiteral("decimals"), QStringLiteral("degrees and minutes"),
                        QStringLiteral("degrees, minutes and seconds")});
    grid->addWidget(m_format, row, 1);
    m_advanced = new QPushButton(QStringLiteral("Advanced..."), this);
    grid->addWidget(m_advanced, row++, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, row, 0, 1, 4);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDigitPluginDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Clearing the field from code does not emit textEdited, so m_formula must be emptied
    // separately. The term lists go too, or the next Add would bring the old terms back. The bias
    // text stays.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_names.clear();
        m_coefficients.clear();
        m_formula.clear();
        m_formulaEdit->clear();
    });
    connect(m_biasEdit, &QLineEdit::textChanged, this, [this] { RebuildFormula(); });
    // textEdited fires for the user's typing but not for setText(), so this handler takes over
    // hand-written formulas without reacting to RebuildFormula(). Typed text does not change the
    // term lists; the next rebuild replaces it.
    connect(m_formulaEdit, &QLineEdit::textEdited, this, [this](const QString& t) { m_formula = t.toStdString(); });
    connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_advanced, &QPushButton::clicked, this, [this] { OnAdvanced(); });
    connect(m_alarmOn, &QCheckBox::toggled, this, [this] { EnableAlarm(); });
    // These connections come after all the controls exist, because RebuildSample() reads several
    // of them and writes to m_sample. Setting the ranges above may already change a spin box's
    // value.
    for (QSpinBox* s : {m_width, m_digits})
        connect(s, &QSpinBox::valueChanged, this, [this] { RebuildSample(); });
    connect(m_units, &QLineEdit::textChanged, this, [this] { RebuildSample(); });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { RebuildSample(); });

    std::vector<std::string> channels;
    // Without an open survey the channel list stays empty and OnAdd() has nothing to add.
    if (CDeviceArray* survey = GetOpenSurvey()) {
        for (int i = 0; i < survey->GetDeviceCount(); ++i)
            if (CDevice* d = survey->GetDevice(i))
                for (const std::string& n : d->GetChannelNames())
                    channels.push_back(n);
    }
    SetChannels(channels);
}

// Replaces the offered channels. The first item added to the emptied box becomes the current one;
// with no names the index stays at -1, which OnAdd() checks.
void CDigitPluginDlg::SetChannels(const std::vector<std::string>& names)
{
    m_channel->clear();
    for (const std::string& n : names)
        m_channel->addItem(QString::fromStdString(n));
}

void CDigitPluginDlg::LoadFrom(const CPluginDigitWindow& w)
{
    m_names = w.m_names;
    m_coefficients = w.m_coefficients;
    m_annotation->setText(QString::fromStdString(w.m_annotation));
    m_units->setText(QString::fromStdString(w.m_units));
    m_interval->setValue(w.m_refreshMs);
    m_low->setText(Num(w.m_alarmLow));
    m_high->setText(Num(w.m_alarmHigh));
    m_textColor->m_color = w.m_textColor;
    m_backColor->m_color = w.m_backColor;
    m_alarmColor->m_color = w.m_alarmColor;
    m_digits->setValue(w.m_digits);
    m_width->setValue(w.m_width);
    m_alarmOn->setChecked(w.m_alarmOn != 0);
    m_beep->setChecked(w.m_beep != 0);
    // There are three formats, so a stored index outside 0 to 2 is pulled in: 7 becomes 2 and -1
    // becomes 0. Otherwise the box could end up with no selection.
    m_format->setCurrentIndex(std::clamp(w.m_format, 0, 2));
    // A change of the bias text normally rebuilds the formula. The signal is blocked because the
    // window's stored formula, which may have been typed by hand, is loaded as it stands just
    // below.
    m_biasEdit->blockSignals(true);
    m_biasEdit->setText(QString::fromStdString(w.m_biasText));
    m_biasEdit->blockSignals(false);
    m_formula = w.m_formula;
    m_formulaEdit->setText(QString::fromStdString(m_formula));
    m_rangeFilter = w.m_rangeFilter;
    m_displayMin = w.m_displayMin;
    m_displayMax = w.m_displayMax;
    // Setting a control to the value it already has emits no signal, for example an alarm box that
    // was off and stays off. These two calls bring the enabled state and the sample up to date in
    // that case as well.
    EnableAlarm();
    RebuildSample();
}

// Writes everything back, including fields that are disabled at the moment, so the alarm limits
// survive while the alarm is off. Limit text that is not a number is stored as 0.
void CDigitPluginDlg::StoreTo(CPluginDigitWindow& w) const
{
    w.m_names = m_names;
    w.m_coefficients = m_coefficients;
    w.m_annotation = m_annotation->text().toStdString();
    w.m_formula = m_formula;
    w.m_units = m_units->text().toStdString();
    w.m_refreshMs = m_interval->value();
    w.m_alarmLow = m_low->text().toDouble();
    w.m_alarmHigh = m_high->text().toDouble();
    w.m_textColor = m_textColor->m_color;
    w.m_backColor = m_backColor->m_color;
    w.m_alarmColor = m_alarmColor->m_color;
    w.m_digits = m_digits->value();
    w.m_width = m_width->value();
    w.m_alarmOn = m_alarmOn->isChecked() ? 1 : 0;
    w.m_beep = m_beep->isChecked() ? 1 : 0;
    w.m_format = m_format->currentIndex();
    w.m_biasText = m_biasEdit->text().toStdString();
    w.m_rangeFilter = m_rangeFilter;
    w.m_displayMin = m_displayMin;
    w.m_displayMax = m_displayMax;
}

// m_names[i] and m_coefficients[i] describe one term together, so the two lists must keep the same
// length and order.
void CDigitPluginDlg::RebuildFormula()
{
    m_formula = Readout::BuildFormula(m_names, m_coefficients, m_biasEdit->text().toStdString());
    m_formulaEdit->setText(QString::fromStdString(m_formula));
}

void CDigitPluginDlg::RebuildSample()
{
    m_sample->setText(QString::fromStdString(Readout::SamplePattern(
        m_format->currentIndex(), m_width->value(), m_digits->value(), m_units->text().toStdString(),
        GetDegreeCharacter())));
}

void CDigitPluginDlg::OnAdd()
{
    const double scale = m_scaleEdit->text().toDouble();
    if (scale == 0.0 || m_channel->currentIndex() < 0)
        return;
    m_names.push_back(m_channel->currentText().toStdString());
    m_coefficients.push_back(scale);
    RebuildFormula();
}

// The dialog works on copies of the three range values. They are taken over on OK, also when the
// filter is off, so the limits are kept for the next time it is switched on.
void CDigitPluginDlg::OnAdvanced()
{
    CAdvPluginDlg dlg(this);
    dlg.m_filter->setChecked(m_rangeFilter != 0);
    dlg.m_min->setText(Num(m_displayMin));
    dlg.m_max->setText(Num(m_displayMax));
    const int result = m_runAdvanced ? m_runAdvanced(dlg) : dlg.exec();
    if (result != QDialog::Accepted)
        return;
    m_rangeFilter = dlg.m_filter->isChecked() ? 1 : 0;
    m_displayMin = dlg.m_min->text().toDouble();
    m_displayMax = dlg.m_max->text().toDouble();
}

void CDigitPluginDlg::EnableAlarm()
{
    const bool on = m_alarmOn->isChecked();
    m_low->setEnabled(on);
    m_high->setEnabled(on);
    m_beep->setEnabled(on);
}

void CDigitPluginDlg::accept()
{
    // m_formula is tested rather than the term lists, because a formula typed by hand has no
    // terms. On refusal the dialog stays open. Accepting does not touch the window; that is left
    // to StoreTo().
    if (m_formula.empty()) {
        AfxMessageBox("There is no data to display. Please specify data to display by entering the formula.",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    QDialog::accept();
}
