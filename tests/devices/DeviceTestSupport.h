/*
 * Lets device tests run the path from text line to sample record without hardware or user input. A
 * test feeds lines to a CTestClient; ProcessData takes one line per call, under the device's
 * mutex, and CTestDevice turns it into a SampleRecord pushed on the ring. The scope structs
 * install program-wide hooks (message boxes, open survey, survey context) in their constructors
 * and clear them with null in their destructors. No earlier hook is kept or put back, so two
 * scopes of the same kind should not overlap.
 */
#pragma once
// A small instrument and consumer for the device tests: the device parses
// blank-separated numbers, the client reads lines from its own queue.
#include "devices/SurveyContext.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/Sample.h"
#include "devices/recording/ServiceLog.h"
#include "platform/TextFile.h"
#include "platform/ui/UiSeams.h"

#include <charconv>
#include <deque>
#include <filesystem>
#include <stdlib.h>
#include <mutex>
#include <string>
#include <vector>

class CTestDevice : public CDevice
{
    DECLARE_SERIAL(CTestDevice)

public:
    CTestDevice()
    {
        m_name = "Tester";
        m_maxHardwareChannels = 4;
        m_channelCount = 3;
    }
    // Returns -1 without a ring, 0 when the line starts with no number, and 1 after pushing one
    // record. Parsing stops at the first thing that is not a number, but what was read before it
    // still counts: "12.5 7 x 3" gives one record holding 12.5 and 7.
    int ParseString(const char* line, double time, CSampleRing* ring, int length) override
    {
        if (!ring)
            return -1;
        std::vector<double> v;
        const char* p = line;
        const char* end = line + length;
        while (p < end) {
            // from_chars skips no leading blanks itself, so they must be passed here. After
            // trailing blanks p equals end, from_chars fails on the empty range and the loop ends.
            while (p < end && *p == ' ')
                ++p;
            double d;
            auto r = std::from_chars(p, end, d);
            if (r.ec != std::errc())
                break;
            v.push_back(d);
            p = r.ptr;
        }
        if (v.empty())
            return 0;
        SampleRecord s;
        // The record is sized by the numbers found in the line, not by m_channelCount: a line of
        // two numbers gives two values although the constructor sets three channels.
        s.Init(static_cast<int>(v.size()));
        for (std::size_t i = 0; i < v.size(); ++i)
            s.values[i] = v[i];
        s.time = time;
        ring->Push(s);
        return 1;
    }
    int GetShortDescription(std::string& text) override
    {
        text = "Tester " + m_alias;
        return 1;
    }
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override;

    // The accessors from here on reach members inherited from CDevice directly, with no range
    // check.
    void SetMaxSamples(int n) { m_maxSamples = n; }
    void SetSamplingInterval(double s) { m_samplingInterval = s; }
    double GetSamplingInterval() const { return m_samplingInterval; }
    void SetPortShareNoAsk(int v) { m_portShareNoAsk = v; }
    int GetPortShareNoAsk() const { return m_portShareNoAsk; }
    void SetSelectedSentence(int i) { m_selectedSentence = i; }
    int GetRecordVersion() const { return m_version; }
    int IsConfigured() const { return m_configured; }
    int IsNew() const { return m_isNew; }
};

// Feeds every client the same lines, each from its own read position.
class CTestClient : public CDeviceClient
{
public:
    // The queue belongs to this one client; another client of the same device sees a line only if
    // it is fed there too.
    void Feed(const std::string& line, double time) { m_lines.push_back({line, time}); }
    // Returns the length of the line, so an empty queued line is taken off the queue yet gives 0,
    // which ProcessData handles as no data.
    int ReadString(std::string& line, double* time) override
    {
        if (m_lines.empty())
            return 0;
        // Line and time are copied out before pop_front destroys the entry they come from.
        line = m_lines.front().first;
        if (time)
            *time = m_lines.front().second;
        m_lines.pop_front();
        return static_cast<int>(line.size());
    }
    int ProcessData(CSampleRing* ring) override
    {
        if (!m_device)
            return -10;
        // Held through reading, OnNoData and ParseString, so a test must not call ProcessData
        // while already holding this mutex.
        std::lock_guard lock(m_device->GetMutex());
        std::string line;
        double time = 0;
        if (!ReadString(line, &time)) {
            m_device->OnNoData();
            return 0;
        }
        // ParseString's -1, 0 or 1 goes back unchanged; -10 above stays distinct as the answer for
        // a client without a device.
        return m_device->ParseString(line.c_str(), time, ring, static_cast<int>(line.size()));
    }

private:
    std::deque<std::pair<std::string, double>> m_lines;
};

// Defined down here because it needs the complete CTestClient, which itself derives from a class
// used by the device.
inline CDeviceClient* CTestDevice::CreateDeviceClient(int minIntervalMs)
{
    auto* c = new CTestClient;
    c->SetMinInterval(minIntervalMs);
    c->Attach(this);
    return c;
}

// Records message boxes for the duration of a test and answers them: the
// first replies in turn, then answer.
struct MessageRecorder
{
    std::vector<std::string> texts;
    std::vector<UINT> types;
    int answer;
    std::deque<int> replies;
    explicit MessageRecorder(int answerAll = IDOK, std::deque<int> first = {})
        : answer(answerAll), replies(std::move(first))
    {
        // The responder captures this, so the recorder must stay where it was built until its
        // destructor clears the hook. With answer IDOK and replies {IDNO, IDYES}, three boxes get
        // IDNO, IDYES, IDOK.
        SetMessageBoxResponder([this](const std::string& t, UINT type) {
            texts.push_back(t);
            types.push_back(type);
            if (replies.empty())
                return answer;
            const int reply = replies.front();
            replies.pop_front();
            return reply;
        });
    }
    ~MessageRecorder() { SetMessageBoxResponder(nullptr); }
};

// An open survey for the duration of a test.
struct OpenSurveyScope
{
    CDeviceArray* survey = new CDeviceArray;
    OpenSurveyScope() { SetOpenSurvey(survey); }
    ~OpenSurveyScope()
    {
        // Unregistered before the delete, so the open survey never points at a destroyed object.
        SetOpenSurvey(nullptr);
        delete survey;
    }
};

// The program-wide values the devices read, for the duration of a test.
struct TestSurveyContext : CSurveyContext
{
    SurveySettings settings;
    std::string surveyPath;
    int portTakenAnswer = IDYES;
    int portTakenDontAsk = 0;
    int commDrvReady = 0;
    std::vector<std::string> portTakenTexts;
    std::string defaultHardwarePath; // empty: no settings folder
    int passwordAnswer = IDCANCEL;
    std::vector<std::string> passwordPrompts; // the stored fields shown
    std::string setUpPassword;
    int setUpCalls = 0;
    // Stays -1 until SetSurveyUnits is called, then holds the last value passed.
    int surveyUnits = -1;

    TestSurveyContext() { SetSurveyContext(this); }
    ~TestSurveyContext() override { SetSurveyContext(nullptr); }
    SurveySettings GetSettings() const override { return settings; }
    std::string GetCurrentSurveyPath() const override { return surveyPath; }
    int IsCommDrvReady() const override { return commDrvReady; }
    int AskPortTaken(const std::string& message, const std::string& question, int& dontAskAgain) override
    {
        // Message and question are kept as one entry joined by a line break, so a test compares
        // both at once.
        portTakenTexts.push_back(message + "\n" + question);
        dontAskAgain = portTakenDontAsk;
        return portTakenAnswer;
    }
    int GetDefaultHardwarePath(std::string& path) const override
    {
        // On -1 the caller's path is left untouched; 0 means it was filled in.
        if (defaultHardwarePath.empty())
            return -1;
        path = defaultHardwarePath;
        return 0;
    }
    int AskSurveyPassword(const std::string& stored) override
    {
        passwordPrompts.push_back(stored);
        return passwordAnswer;
    }
    std::string SetUpSurveyPassword() override
    {
        ++setUpCalls;
        return setUpPassword;
    }
    void SetSurveyUnits(int units) override { surveyUnits = units; }
};

// A private folder under the system's temporary folder, removed afterwards.
struct TempDir
{
    std::string path;
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnok-test-XXXXXX").string();
        // mkdtemp replaces the X characters in pattern itself, so path is copied only after it
        // succeeds and stays empty on failure.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload reports failure without throwing, as a destructor needs.
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return path + "/" + name; }
};

// A file's lines without their line ends; empty when it cannot be read.
inline std::vector<std::string> ReadTextLines(const std::string& path)
{
    std::vector<std::string> lines;
    CTextFile f;
    if (!f.Open(path, CTextFile::modeRead))
        return lines;
    std::string line;
    while (f.ReadLine(line))
        lines.push_back(line);
    return lines;
}

// An open survey with its service log in a private folder.
struct LoggedSurveyScope : OpenSurveyScope
{
    TempDir dir;
    // The base is built first, so survey already exists and is registered when the log is opened.
    LoggedSurveyScope() { survey->OpenServiceLog(dir.File("s.Survey")); }
    // Reads the file afresh on each call, so it shows what has reached the disk by then.
    std::vector<std::string> LogLines() const { return ReadTextLines(dir.File("s.Survey.loginfo.csv")); }
};
