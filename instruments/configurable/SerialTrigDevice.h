#pragma once
// The serial instrument that answers only when asked: its triggered link sends
// the trigger string at a fixed interval, and each answer is a text line or a
// fixed-length binary record followed by the link's 4-byte trigger-to-answer
// latency. Binary records become samples through the binary parser.
//
// Threads: settings, Start, Configure and Serialize belong to the UI thread
// while the device is stopped. CheckRawRecord runs on the data-file writer and
// ParseString on the processing thread and display pumps; both only read the
// settings and reach the link only through its atomic record-error flag.
#include "devices/SerialDevice.h"
#include "instruments/configurable/BinaryParser.h"

#include <string>

class CSerialBinTrigger;

enum
{
    TRIG_DATA_ASCII = 0,
    TRIG_DATA_BINARY = 1,
    TRIG_TYPE_ASCII = 0,
    TRIG_TYPE_HEX = 1,
};

// Largest binary record the device takes (the readers' buffers hold it).
constexpr int TRIG_MAX_RECORD_LENGTH = 2000;

// The bytes sent as the trigger: the text itself (ASCII) or its pairs of
// hexadecimal digits (HEX, a last odd character a byte of its own), then the
// termination's byte when it is not empty. 0 (bytes empty) when a pair is not
// hexadecimal or the termination is not a number from 0 to 255.
int MakeTriggerBytes(const std::string& text, int triggerType, const std::string& termination, std::string& bytes);
// The dialog's check of a trigger: empty text, odd HEX length, pairs and
// termination; false with the warning to show.
bool CheckTriggerSettings(const std::string& text, int triggerType, const std::string& termination,
                          std::string& message);

// What a trigger device file holds.
struct TriggerFileData
{
    int maxHardwareChannels = 0;
    int recordLength = 15;
    int terminator = 10;
    std::string alias;
    int dataType = TRIG_DATA_ASCII;
    int channels = 1;
    int triggerType = TRIG_TYPE_ASCII;
    std::string triggerString = "A";
    std::string triggerTermination;
    CBinaryParser parser;
};

// 1 written; 0 when the file cannot be created or written.
int SaveTriggerFile(const std::string& path, const TriggerFileData& data);
// 1 read into data; 0 when the file cannot be opened; -1 when a number is
// missing or out of range (data unchanged, message says which).
int LoadTriggerFile(const std::string& path, TriggerFileData& data, std::string& message);

class CSerialTrigDevice : public CSerialDevice
{
    DECLARE_SERIAL(CSerialTrigDevice)

public:
    static constexpr int RECORD_VERSION = 2;

    CSerialTrigDevice();
    ~CSerialTrigDevice() override;

    void Serialize(CArchive& ar) override;
    int Start() override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int CheckRawRecord(const char* record, int length) override;
    int GetChannelName(int index, std::string& text) override;
    int IsTextDevice() override { return m_dataType == TRIG_DATA_ASCII; }

    // The latency the link stored after the record's data bytes (ms).
    int GetRecordLatency(const char* record) const;
    // The link as the triggered link; null for a replay link or none.
    CSerialBinTrigger* GetTriggerLink() const;
    // Raises the link's record-error flag (any thread).
    void SetLinkRecordError();
    // The trigger bytes the last Start handed to the link.
    const std::string& GetTriggerBytes() const { return m_triggerBytes; }

    std::string m_triggerString = "A";
    double m_triggerInterval = 1000.0;
    int m_dataStringLength = 15;
    int m_startPaused = 0;
    int m_dataType = TRIG_DATA_ASCII;
    int m_triggerType = TRIG_TYPE_ASCII;
    std::string m_triggerTermination;
    CBinaryParser m_binaryParser;
    std::string m_triggerFilePath;
    int m_missingTriggerLimit = 20;
    int m_syncMode = 0;

protected:
    // Applies the channel count a binary parser gives after a load or OK.
    void FollowParserChannels();

    std::string m_triggerBytes;
};
