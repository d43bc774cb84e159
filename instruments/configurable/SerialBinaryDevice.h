#pragma once
// The serial instrument the user describes by one regular expression. Raw
// bytes of the link go to the device's own ring; its parser thread finds
// records there and writes each back into the link as one text line of the
// named fields, stamped with the time of the record's first byte. From there
// on the line travels like that of any text instrument.
//
// BINARY mode converts each group by the binary-parser channel of the same
// position; ASCII mode copies the groups as text or reads them as hexadecimal.
//
// Threads: settings, Start, Configure, Destroy and Serialize belong to the UI
// thread and change nothing while the parser thread runs (Start and Destroy
// stop it first). OnRawBytes runs on the link's reader thread and the parser
// thread body on its own thread; they share the ring, its indices and the
// buffers under m_queueMutex. The trigger timer's thread only writes to the
// link. The overrun and binary-error flags are atomic and read by any thread.
#include "devices/SerialDevice.h"
#include "instruments/configurable/PcreDynWrapper.h"
#include "instruments/configurable/BinaryParser.h"
#include "platform/PeriodicTimer.h"
#include "platform/TimeStamp.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum
{
    PATTERN_ASCII = 0,
    PATTERN_BINARY = 1
};

// The compile options of the pattern by device type.
int PatternCompileOptions(int mode);

class CSerialBinaryDevice : public CSerialDevice
{
    DECLARE_SERIAL(CSerialBinaryDevice)

public:
    static constexpr int RECORD_VERSION = 2;

    CSerialBinaryDevice();
    ~CSerialBinaryDevice() override;

    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    int Destroy() override;
    int Start() override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;
    int InstallRawDataCallback() override;
    int IsTextDevice() override { return 0; }
    void ClearDataError() override { m_overrun.store(0); }
    void WriteChannelDescription() override;

    // The link's raw bytes (reader thread).
    static void OnRawBytes(void* device, const char* bytes, int count);
    // Unread bytes and their times into the parse buffer; their number.
    int TakeRecords();
    // (Re)allocates the buffers, compiles the pattern, sets the output names
    // and the channel count; 0.
    int PrepareParser();
    int StartParsing();
    // One tick of the trigger timer: writes the trigger string.
    void OnTriggerTimer();

    const std::vector<std::string>& GetOutputNames() const { return m_outputNames; }
    int IsOverrun() const { return m_overrun.load(); }
    int IsBinaryError() const { return m_binaryError.load(); }
    bool IsParserRunning() const { return m_parserThread.joinable(); }

    double m_triggerInterval = 0;
    std::string m_triggerString;
    std::vector<RegExpConversion> m_conversions;
    std::string m_regExp;
    CBinaryParser m_binaryParser;
    int m_mode = PATTERN_BINARY;
    int m_inputBufferSize = 2048;
    int m_parseBufferSize = 2048;
    std::string m_description;
    std::string m_outputPrefix;
    int m_separatorKind = 0;
    int m_dataLength = 10;

protected:
    // The parser thread's body; derived devices replace it.
    virtual void ParserThread();
    // Matches the n bytes of the parse buffer and injects a line per record;
    // the bytes consumed.
    // The bytes of n parse-buffer bytes consumed; devices with their own
    // record search replace it, the thread around it stays.
    virtual int ParseBuffer(int n);
    void StopParserThread();
    void StopTrigger();
    void ReleasePattern();
    // The remembered port defaults of this kind of device.
    virtual const char* PortKind() const { return "Pattern"; }
    int FinishConfigure();

    std::atomic<int> m_overrun{0};
    std::atomic<int> m_binaryError{0};

    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    bool m_dataSignal = false; // under m_queueMutex
    bool m_stopSignal = false; // under m_queueMutex
    std::vector<unsigned char> m_ring;
    std::vector<TimeStamp> m_ringTimes;
    int m_writeIndex = 0;
    int m_readIndex = 0;
    int m_wrapped = 0;

    // The parser thread's own.
    std::vector<unsigned char> m_parseBuffer;
    std::vector<TimeStamp> m_parseTimes;

    std::thread m_parserThread;
    CPeriodicTimer m_triggerTimer;
    std::string m_separator = ",";

    RegExpCode* m_code = nullptr;
    RegExpStudyData* m_study = nullptr;
    int m_nameEntrySize = 0;
    const unsigned char* m_nameTable = nullptr;
    int m_nameCount = 0;
    std::vector<std::string> m_outputNames;
};
