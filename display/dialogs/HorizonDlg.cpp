/*
 * Lets the user pick the two channels that drive an artificial horizon, either roll and pitch or
 * two depths, along with its biases, timing and style. The constructor fills the channel lists
 * from the open survey, LoadFrom copies a window's settings into the controls, and StoreTo writes
 * them back. LoadFrom goes through SelectChannels, which falls back on GuessChannels when the
 * window's channels are not on offer. OK is enabled only while both lists have a selection.
 * Nothing reaches the window until StoreTo is called.
 */
#include "HorizonDlg.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/PluginHorizonWindow.h"
#include "platform/ui/TextRoom.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

CHorizonDlg::CHorizonDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Art. Horizon( Pitch / Roll indicator)"));
    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Data type:"), this), row, 0);
    m_dataType = new QComboBox(this);
    m_dataType->addItems({QStringLiteral("Roll & Pitch"), QStringLiteral("Depth sensors")});
    grid->addWidget(m_dataType, row++, 1, 1, 2);
    m_firstLabel = new QLabel(this);
    m_first = new QComboBox(this);
    grid->addWidget(m_firstLabel, row, 0);
    grid->addWidget(m_first, row++, 1, 1, 2);
    m_secondLabel = new QLabel(this);
    m_second = new QComboBox(this);
    grid->addWidget(m_secondLabel, row, 0);
    grid->addWidget(m_second, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Display update interval, ms:"), this), row, 0);
    m_interval = new QSpinBox(this);
    m_interval->setRange(10, 1000000);
    m_interval->setValue(100);
    grid->addWidget(m_interval, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Depth sensors separation, "), this), row, 0);
    m_separation = new QDoubleSpinBox(this);
    m_separation->setDecimals(3);
    m_separation->setRange(0.001, 1000000.0);
    m_separation->setValue(1.5);
    grid->addWidget(m_separation, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("m"), this), row++, 2);
    auto bias = [this] {
        auto* b = new QDoubleSpinBox(this);
        b->setDecimals(3);
        b->setRange(-360.0, 360.0);
        return b;
    };
    grid->addWidget(new QLabel(QStringLiteral("Roll bias, degrees:"), this), row, 0);
    m_rollBias = bias();
    grid->addWidget(m_rollBias, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Pitch bias, degrees:"), this), row, 0);
    m_pitchBias = bias();
    grid->addWidget(m_pitchBias, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Visual style:"), this), row, 0);
    m_style = new QComboBox(this);
    grid->addWidget(m_style, row++, 1, 1, 2);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_buttons);

    connect(m_dataType, &QComboBox::currentIndexChanged, this, [this] { OnDataType(); });
    connect(m_first, &QComboBox::currentIndexChanged, this, [this] { EnableOk(); });
    connect(m_second, &QComboBox::currentIndexChanged, this, [this] { EnableOk(); });

    std::vector<std::string> channels;
    if (CDeviceArray* survey = GetOpenSurvey())
        for (int i = 0; i < survey->GetDeviceCount(); ++i)
            if (CDevice* d = survey->GetDevice(i))
                for (const std::string& n : d->GetChannelNames())
                    channels.push_back(n);
    SetChannels(channels);
    // Filling the data type list selected its first entry before the signal was connected, so the
    // two channel labels would stay blank without this call.
    OnDataType();
    ReserveTitleRoom(this);
}

void CHorizonDlg::SetChannels(const std::vector<std::string>& names)
{
    for (QComboBox* box : {m_first, m_second}) {
        box->clear();
        for (const std::string& n : names)
            box->addItem(QString::fromStdString(n));
        // A combo box selects the first item added to it when empty. Clearing that keeps OK
        // disabled until channels are really chosen, by the user or by SelectChannels.
        box->setCurrentIndex(-1);
    }
    // With no names the index may never change and no signal comes, so OK is set directly.
    EnableOk();
}

void CHorizonDlg::SetStyleNames(const std::vector<std::string>& names, int index)
{
    m_style->clear();
    for (const std::string& n : names)
        m_style->addItem(QString::fromStdString(n));
    // An index outside the list falls back to the first style. With no styles at all the box stays
    // at -1, which StoreTo turns into 0.
    m_style->setCurrentIndex(index >= 0 && index < m_style->count() ? index : 0);
}

void CHorizonDlg::OnDataType()
{
    const bool depth = m_dataType->currentIndex() == 1;
    m_firstLabel->setText(depth ? QStringLiteral("Port side depth:") : QStringLiteral("Roll data channel:"));
    m_secondLabel->setText(depth ? QStringLiteral("Star side depth:") : QStringLiteral("Pitch data channel:"));
    // The separation can be edited in depth mode only, but its value is kept, and stored, in both
    // modes.
    m_separation->setEnabled(depth);
}

void CHorizonDlg::EnableOk()
{
    m_buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(m_first->currentIndex() >= 0 && m_second->currentIndex() >= 0);
}

// Walks the list once and keeps the original spelling of each match. A later "roll" or "pitch"
// name replaces an earlier one, while the depth names stay in list order. Given "[E][Roll]",
// "[E][Depth1]" and "[E][Depth2]", there is no pitch, so the result is the two depths with
// depthMode 1. When it returns false the output arguments are untouched.
bool CHorizonDlg::GuessChannels(const std::vector<std::string>& channels, std::string& first, std::string& second,
                                int& depthMode)
{
    std::string roll, pitch, depth1, depth2;
    std::vector<std::string> depths;
    for (const std::string& name : channels) {
        std::string lower = name;
        // tolower is undefined for negative values, so each char goes through unsigned char first;
        // names may hold bytes above 127.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("roll") != std::string::npos)
            roll = name;
        if (lower.find("pitch") != std::string::npos)
            pitch = name;
        // The bracket ties the match to the start of a bracketed part: "[E][Depth1]" counts,
        // "[E][Water depth]" does not.
        if (lower.find("[depth") != std::string::npos) {
            depths.push_back(name);
            if (lower.find("[depth1") != std::string::npos)
                depth1 = name;
            if (lower.find("[depth2") != std::string::npos)
                depth2 = name;
        }
    }
    if (!roll.empty() && !pitch.empty()) {
        first = roll;
        second = pitch;
        depthMode = 0;
        return true;
    }
    if (depths.size() >= 2) {
        first = depth1.empty() ? depths[0] : depth1;
        second = depth2.empty() ? depths[1] : depth2;
        depthMode = 1;
        return true;
    }
    return false;
}

void CHorizonDlg::SelectChannels(const std::string& first, const std::string& second)
{
    const int a = m_first->findText(QString::fromStdString(first));
    const int b = m_second->findText(QString::fromStdString(second));
    // One known name is enough to keep the caller's choice. The other box then goes to -1 and
    // shows nothing, so OK stays disabled until the user fills it.
    if (a >= 0 || b >= 0) {
        m_first->setCurrentIndex(a);
        m_second->setCurrentIndex(b);
        return;
    }
    // SetChannels gives both boxes the same names, so the items of the first one stand for the
    // whole channel list.
    std::vector<std::string> channels;
    for (int i = 0; i < m_first->count(); ++i)
        channels.push_back(m_first->itemText(i).toStdString());
    std::string guessedFirst, guessedSecond;
    int mode = 0;
    if (!GuessChannels(channels, guessedFirst, guessedSecond, mode))
        return;
    // A change of mode here also runs OnDataType, which renames the two labels and switches the
    // separation field.
    m_dataType->setCurrentIndex(mode);
    m_first->setCurrentIndex(m_first->findText(QString::fromStdString(guessedFirst)));
    m_second->setCurrentIndex(m_second->findText(QString::fromStdString(guessedSecond)));
}

void CHorizonDlg::LoadFrom(const CPluginHorizonWindow& w)
{
    std::vector<std::string> names;
    for (const HorizonStyle& s : w.GetStyles())
        names.push_back(s.name);
    SetStyleNames(names, w.m_styleIndex);
    m_dataType->setCurrentIndex(w.m_depthMode ? 1 : 0);
    m_rollBias->setValue(w.m_rollBias);
    m_pitchBias->setValue(w.m_pitchBias);
    // Spin boxes clamp what they are given. A window with a refresh of 5 ms shows as 10, the lower
    // limit, and StoreTo would then write 10 back.
    m_separation->setValue(w.m_separation);
    m_interval->setValue(w.m_refreshMs);
    // This comes after the data type is set because a guess may change the type; the other way
    // round, the window's old mode would overwrite the guessed one. The size checks allow for a
    // window with fewer than two channels.
    SelectChannels(w.m_channels.size() > 0 ? w.m_channels[0] : std::string(),
                   w.m_channels.size() > 1 ? w.m_channels[1] : std::string());
}

void CHorizonDlg::StoreTo(CPluginHorizonWindow& w) const
{
    // Makes both indexes below valid and drops any further entries.
    w.m_channels.resize(2);
    w.m_channels[1] = m_second->currentText().toStdString();
    w.m_channels[0] = m_first->currentText().toStdString();
    w.m_rollBias = m_rollBias->value();
    w.m_pitchBias = m_pitchBias->value();
    w.m_separation = m_separation->value();
    w.m_depthMode = m_dataType->currentIndex() == 1 ? 1 : 0;
    w.m_refreshMs = m_interval->value();
    w.m_styleIndex = std::max(m_style->currentIndex(), 0);
}
