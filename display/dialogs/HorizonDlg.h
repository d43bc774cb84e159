#pragma once
// "Art. Horizon( Pitch / Roll indicator)": the horizon's channels (roll and
// pitch, or port and starboard depths), biases, update interval and style.
#include <QDialog>
#include <string>
#include <vector>

class CPluginHorizonWindow;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

class CHorizonDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CHorizonDlg(QWidget* parent = nullptr);

    // The channels offered ("[alias][channel]"); filled from the survey.
    void SetChannels(const std::vector<std::string>& names);
    void SetStyleNames(const std::vector<std::string>& names, int index);
    // Selects the two names; when neither is on the list, guesses them.
    void SelectChannels(const std::string& first, const std::string& second);
    void LoadFrom(const CPluginHorizonWindow& w);
    // Channels and options into the window (the caller holds its data lock).
    void StoreTo(CPluginHorizonWindow& w) const;

    // From the channel list, compared in lower case: "roll" and "pitch" give
    // channel mode; else the first two "[depth" channels (a "[depth1" one
    // first, a "[depth2" one second) give depth mode. False: no guess.
    static bool GuessChannels(const std::vector<std::string>& channels, std::string& first, std::string& second,
                              int& depthMode);

    QComboBox* m_dataType;
    QLabel* m_firstLabel;
    QComboBox* m_first;
    QLabel* m_secondLabel;
    QComboBox* m_second;
    QSpinBox* m_interval;
    QDoubleSpinBox* m_separation;
    QDoubleSpinBox* m_rollBias;
    QDoubleSpinBox* m_pitchBias;
    QComboBox* m_style;
    QDialogButtonBox* m_buttons;

private:
    void OnDataType();
    void EnableOk();
};
