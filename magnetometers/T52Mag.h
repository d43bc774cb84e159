#pragma once
// The T52 airborne magnetometer: a pattern device whose parser thread finds
// the instrument's records in the raw bytes with the expressions of its
// ".regexp" file, checks the fiducial and checksum, stamps each record (the
// arrival time, or a time counted from the instrument's pulse marks against
// the PC clock or the GPS time) and writes it back into the link as a line.
//
// Threads: settings, Start, Configure, Destroy, Serialize and LoadRegExpFile
// belong to the UI thread and change nothing while the parser thread runs
// (Start, Configure and Destroy stop it first). The parser thread reads the
// settings and the expression lists, which stay put while it runs; the record
// counter is atomic. The raw ring is shared with the link's reader thread
// under the pattern device's queue mutex.
#include "instruments/configurable/SerialBinaryDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum
{
    T52_TIME_ARRIVAL = 0, // "Don't use K-T52 PPS"
    T52_TIME_PPS_PC = 1,  // "Use K-T52 PPS with PC clock"
    T52_TIME_PPS_GPS = 2  // "Use K-T52 PPS with GPS"
};

// 10^N overflows 64 bits beyond this many digits.
constexpr int T52_MAX_FIDUCIAL_DIGITS = 18;

// The checksum test of one record (its bytes before the terminator): true
// when the two upper-case hexadecimal digits after the '*' third from the end
// equal the exclusive-or of every byte after the first and before the '*'.
// The fiducial (up to positions digits just before the '*', never before the
// record's first byte) is read even when the test fails; 0 without digits.
bool T52CheckRecord(const unsigned char* text, int length, int positions, std::int64_t* fiducial);

// What the parser thread keeps between passes.
struct T52ParserState
{
    TimeStamp secondStart;
    double gpsBase = 0;
    double lastGpsSecond = -1.0;
    std::int64_t lastFiducial = -1;
    RegExpCode* data = nullptr;
    RegExpCode* pps = nullptr;
};

class CT52Mag : public CSerialBinaryDevice
{
    DECLARE_SERIAL(CT52Mag)

public:
    static constexpr int RECORD_VERSION = 2;

    CT52Mag();
    ~CT52Mag() override;

    void Serialize(CArchive& ar) override;
    void CheckQuality(double time, int count, const double* values) override;
    int Start() override;
    int Configure() override;
    int GetChannelName(int index, std::string& text) override;
    // Loads the sentence set and the "#data" and "#pps" expressions; 1 and
    // the file's path (0 when the sentence set has no file).
    int LoadRegExpFile(std::string& path) override;

    const std::vector<std::string>& GetDataExpressions() const { return m_dataExpressions; }
    const std::vector<std::string>& GetPpsExpressions() const { return m_ppsExpressions; }
    std::int64_t GetRecordCounter() const { return m_recordCounter.load(); }
    void SetRecordCounter(std::int64_t value) { m_recordCounter.store(value); }
    // The parser choice: -1 without a selected pattern.
    int GetParserChoice() const { return m_selectedSentence; }
    void SelectParser(int choice) { m_selectedSentence = choice; }

    // One pass over n bytes of the parse buffer: injects the accepted records
    // and returns the bytes consumed.
    int ParseRecords(int n, T52ParserState& state);
    // Stops the parser thread (the web configuration runs without it).
    void StopParsing();
    // Starts it unless it runs, the survey plays back or a file replaces the port.
    void StartParsing();

    // The time of day of the survey GPS's last fix in seconds: 1 and the
    // value, 0 without a GPS or one that never had a fix. Tests replace it.
    std::function<int(double* utcSeconds)> m_gpsTimeOfDay;

    std::vector<std::string> m_dataExpressions;
    std::vector<std::string> m_ppsExpressions;
    int m_timeMode = T52_TIME_ARRIVAL;
    int m_ppsAcceptance = 400; // ms
    int m_sampleRate = 100;    // ms between records
    int m_webPort = 10001;
    int m_useSystemBrowser = 0;
    int m_fiducialCheck = 0;
    int m_fiducialPositions = 3;

protected:
    // Compiles the selected expressions around the pattern device's thread.
    void ParserThread() override;
    int ParseBuffer(int n) override;
    const char* PortKind() const override { return "KT52"; }

private:
    std::atomic<std::int64_t> m_recordCounter{-1};
    T52ParserState m_parserState; // the parser thread's own
};
