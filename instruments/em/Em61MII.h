#pragma once
// The EM61 MK2 metal detector's 15-byte binary records, read two ways: the
// triggered device asks for each record and the link appends the latency; the
// free-run device finds the records in the instrument's own stream and writes
// each back into the link with a zero latency. Both decode the same 19 bytes
// per instrument model.
//
// Threads: settings, Start, Configure and Serialize belong to the UI thread.
// ParseString and CheckRawRecord run on the processing thread, display pumps
// and the data-file writer and keep no state. The free-run parser thread and
// the starting thread share the answer flags (atomic) and the answer event.
#include "instruments/configurable/SerialBinaryDevice.h"
#include "instruments/configurable/SerialTrigDevice.h"
#include "platform/Sync.h"

#include <atomic>
#include <string>

enum
{
    EM61MII_STANDARD = 0,
    EM61MII_HP_1X05 = 1,
    EM61MII_HP_1X1 = 2,
    EM61MII_RECORD = 19,
    EM61MII_VALUES = 7, // id, ch1 .. ch4, current, voltage
};

// The type name of a model ("EM61MII" for an unknown one).
const char* Em61MIITypeName(int model);
// Decodes a record of n bytes into id, ch1 .. ch4, current and voltage; 1, or
// 0 for an invalid record. Standard decoder for model 0 (and any other model
// not 1 or 2), high-power decoder for models 1 and 2.
int DecodeEm61MIIRecord(const unsigned char* record, int n, int model, double values[EM61MII_VALUES]);
// The model the next new device starts with; set by every configured model.
int GetLastEm61MIIModel();
void SetLastEm61MIIModel(int model);
// The initialisation answers the instrument gives when it takes the command.
bool IsEm61MIIAcknowledge(const char* bytes, int count);

class CEm61MII : public CSerialTrigDevice
{
    DECLARE_SERIAL(CEm61MII)

public:
    static constexpr int RECORD_VERSION = 3;

    CEm61MII();
    ~CEm61MII() override;
    void Serialize(CArchive& ar) override;
    int Start() override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int CheckRawRecord(const char* record, int length) override;
    int GetChannelName(int index, std::string& text) override;

    // Tests: the pauses between initialisation characters and before the answer.
    void SetStartPauses(int charMs, int answerMs)
    {
        m_charMs = charMs;
        m_answerMs = answerMs;
    }

    std::string m_initString = "HX";
    double m_batteryWarning = 11.0;
    int m_missingLimit = 10;
    int m_model = 0;

private:
    int m_charMs = 30;
    int m_answerMs = 1000;
};

class CEm61FreeRun : public CSerialBinaryDevice
{
    DECLARE_SERIAL(CEm61FreeRun)

public:
    CEm61FreeRun();
    ~CEm61FreeRun() override;
    void Serialize(CArchive& ar) override;
    int Start() override;
    int Configure() override;
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override;
    int GetChannelName(int index, std::string& text) override;

    // Finds answers and records in n bytes of the parse buffer, injecting each
    // record; the bytes consumed.
    int ParseBuffer(int n) override;
    // Tests: the pause between initialisation characters and the answer wait.
    void SetStartPauses(int charMs, int answerMs)
    {
        m_charMs = charMs;
        m_answerMs = answerMs;
    }
    int IsErrorAnswer() const { return m_errorAnswer.load(); }

    double m_batteryWarning = 11.0;
    int m_model = 0;
    int m_initCommand = 0;
    std::string m_initString = "HX";

private:
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_errorAnswer{0};
    CEvent m_answerEvent{false, false};
    RegExpCode* m_answerCode = nullptr;
    RegExpStudyData* m_answerStudy = nullptr;
    const unsigned char* m_answerTable = nullptr;
    int m_answerEntrySize = 0;
    int m_answerCount = 0;
    int m_charMs = 30;
    int m_answerMs = 1000;
};

// The free-run record pattern: the mode letter, range, four channels,
// current and voltage, then two 0x7F end marks.
extern const char kEm61RecordPattern[];
