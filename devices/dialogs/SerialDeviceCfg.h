#pragma once
// One configuration dialog for the generic serial device and the instruments
// built on it: each caller names a template, and only the fields that template
// has are shown and exchanged. CCalibrateChannel edits one channel's
// calibration. Both edit only their members (the port settings they open copy
// into the device on their own OK). UI thread only.
#include "devices/Device.h"
#include "platform/WinTypes.h"

#include <QDialog>

#include <map>
#include <string>
#include <vector>

class CSerialDevice;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Control ids of the fields a template may hold.
enum SerialCfgControl
{
    IDC_CFG_PORT_SETTINGS = 1024,
    IDC_CFG_ALIAS = 1025,
    IDC_CFG_CORRECTION = 1026,
    IDC_CFG_FIELD_COUNT = 1030,
    IDC_CFG_MAX_LENGTH = 1031,
    IDC_CFG_TERMINATOR = 1033,
    IDC_CFG_BATTERY = 1034,
    IDC_CFG_SCALE = 1152,
    IDC_CFG_COUNTER = 1153,
    IDC_CFG_BINARY = 1264,
    IDC_CFG_UNITS = 1282,
    IDC_CFG_COILS = 1435,
    IDC_CFG_TRIGGER = 1522,
    IDC_CFG_SAMPLE_INTERVAL = 1523,
    IDC_CFG_BYTES = 1524,
    IDC_CFG_MISSING_TRIGGERS = 1540,
    IDC_CFG_CALIBRATE = 1726,
    IDC_CFG_PARSER = 1734,
    IDC_CFG_INIT_COMMAND = 1735,
    IDC_CFG_CHANNEL = 1746,
    IDC_CFG_EM61_MODEL = 1758,
};

// What a template holds: its caption, its fields in order with their labels
// (and the items of its drop lists), and fixed lines of text.
struct SerialCfgField
{
    int id;
    const char* label;
    std::vector<const char*> items;
};
struct SerialCfgTemplate
{
    int id;
    const char* caption;
    std::vector<SerialCfgField> fields;
    std::vector<const char*> notes;
};
// Null for an unknown template id.
const SerialCfgTemplate* FindSerialCfgTemplate(int id);
// The device dialogs' alias rule: false after telling the user why (empty or
// used by another device; without a device only empty) in a box of this type
// and focusing the control.
bool CheckDeviceAlias(CDevice* device, const std::string& alias, QWidget* aliasControl, UINT type = MB_OK);
// The device dialogs' line length rule: under 50 leaves no room for the time
// stamp. True when the user chose to have it corrected (to 2000); false when
// it is long enough or the user keeps it.
bool AskToCorrectShortLineLength(long long length);

class CCalibrateChannel : public QDialog
{
public:
    static constexpr int IDD = 168;

    explicit CCalibrateChannel(QWidget* parent = nullptr);

    int DoModal();
    void ExchangeToControls();
    bool ExchangeFromControls();
    void accept() override;

    float m_bias = 0;
    float m_scale = 1;
    float m_a2 = 0;
    float m_a3 = 0;
    int m_interpolatorFlag = 0;
    int m_depthFlag = 0;
    std::string m_title = "Calibration parameters";
    int m_showLayback = 1;

    QLineEdit* m_a3Edit;
    QLineEdit* m_a2Edit;
    QLineEdit* m_scaleEdit;
    QLineEdit* m_biasEdit;
    QCheckBox* m_laybackCheck;
    QCheckBox* m_depthCheck;

private:
    void ApplyLaybackRule();
};

class CSerialDeviceCfg : public QDialog
{
public:
    CSerialDeviceCfg(int templateId, QWidget* parent = nullptr);

    // The fields every template shares, from the device: the device itself,
    // its alias, channel count and limit, terminator, line length and lock.
    void LoadFromDevice(CSerialDevice& device);
    // The user patterns of a sentence set as the parser list, the selected one
    // (counted from 0) chosen; false when the set has none.
    bool ListUserPatterns(const CRegExpSet& set, int selected);

    int DoModal();
    void ExchangeToControls();
    // False when a value is refused (the user was told, the field has the focus).
    bool ExchangeFromControls();
    void OnParserChanged();
    void OnManualCalibration();
    void OnPortSettings();
    void accept() override;

    // The control of a field, null when the template has none.
    QWidget* Control(int id) const;
    QLineEdit* Edit(int id) const;
    QComboBox* List(int id) const;
    QCheckBox* Check(int id) const;
    int GetTemplateId() const { return m_templateId; }

    int m_noPortDialog = 0;
    CSerialDevice* m_device = nullptr;
    int m_maxChannels = 1;
    int m_locked = 0;
    std::vector<std::string> m_parserNames;
    std::vector<std::vector<std::string>> m_fieldNameTable;
    std::map<std::string, ChannelCalibration> m_calibrationTable;
    int m_showLayback = 0;
    std::string m_alias;
    int m_fieldCount = 0;
    int m_terminatorChar = 0;
    int m_maxLength = 2000;
    double m_scale = 1.0;
    int m_counter = 0;
    int m_units = 0;
    int m_binaryData = 0;
    int m_coils = 1;
    double m_correction = 0.0;
    std::string m_triggerText = "A";
    double m_sampleIntervalMs = 1000.0;
    int m_recordBytes = 1;
    double m_batteryWarning = 11.5;
    int m_maxMissingTriggers = 10;
    int m_em61Model = 0;
    int m_initCommand = 0;
    int m_parserChoice = 0;

private:
    void ApplyParserRule();
    void BuildChannelList();

    int m_templateId;
    std::map<int, QWidget*> m_controls;
};
