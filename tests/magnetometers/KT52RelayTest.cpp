// The T52 web configuration relay: link rewriting, the submitted form, and
// pages relayed between a loopback browser connection and the link.
#include "MagTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/links/Connection.h"
#include "devices/SerialDevice.h"
#include "magnetometers/KT52Relay.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

namespace {

TEST(KT52Rewriter, LinksGetALeadingSlash)
{
    struct Case
    {
        std::vector<std::string> blocks;
        std::string out;
    } cases[] = {
        {{"<P><A HREF=\"MAS001.HTM\">x</A>"}, "<P><A HREF=\"/MAS001.HTM\">x</A>"},
        {{"<A HREF=\"JVQ0\">"}, "<A HREF=\"/JVQ0\">"},
        {{"ab<A HR", "EF=\"M", "AS1\">"}, "ab<A HREF=\"/MAS1\">"}, // split over three blocks
        {{"<A HREF=\"MEO"}, "<A HREF=\"MEO"},                      // both patterns mixed: unchanged
        {{"<A HREF=\"mas1\"><A HREF=\"OTHER\">"}, "<A HREF=\"mas1\"><A HREF=\"OTHER\">"},
        {{"<A HREF=\"MAS<A HREF=\"MAS"}, "<A HREF=\"/MAS<A HREF=\"/MAS"},
    };
    for (const Case& c : cases) {
        CKT52LinkRewriter r;
        std::string out;
        for (const std::string& b : c.blocks)
            out += r.Rewrite(b.data(), static_cast<int>(b.size()));
        EXPECT_EQ(out, c.out);
    }
}

std::string Row(const std::string& label, const std::string& name, bool select = false)
{
    return "<TR><TD ALIGN=\"RIGHT\">" + label + "<TD>" + (select ? "<SELECT  NAME=\"" : "<INPUT TYPE=TEXT NAME=\"") +
           name + "\"";
}

const std::string kPage =
    "<HTML>" + Row("Main RS-232 Baud Rate", "XbAUd1") + ">\n" + Row("Cycle time in seconds", "XcYc01") + ">\n" +
    Row("Fid. number display position (0=none,1=first,2=second..etc)", "XfPos1") + ">\n" +
    Row("Fid. number display format", "XfFmt1") + ">\n" + Row("Include a CheckSum in the data", "XcSum1", true) +
    ">\n" + Row("Character to put before the checksum for ASCII data", "XsEp01") + ">\n";

// The instrument's form posts its values; the last one runs to the end.
const std::string kPost = "POST /JVQ001 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n";

TEST(KT52Form, SubmittedValuesBecomeSettings)
{
    ASSERT_TRUE(BindRegExpLibrary());
    struct Case
    {
        std::string query;
        int fiducialCheck;
        KT52WebSettings want;
        std::vector<std::string> messages;
    } cases[] = {
        {kPost + "XbAUd1=19200&XcYc01=0.1&XfPos1=3&XfFmt1=%23%23%23%23%23&XcSum1=Yes&XsEp01=*", 1,
         {10001, 0, FindBaudIndex(19200), 100, 1, 5},
         {}},
        {kPost + "XbAUd1=12345&XcYc01=0&XcSum1=No&XfFmt1=%23%23&XsEp01=*", 1,
         {10001, 0, 12, 100, 0, 2},
         {"Wrong main baud rate for K-T52:12345 Please correct.", "Wrong sample rate for K-T52:0 Please correct.",
          "No check sum is defined but check is requested.\n Disabling checksums & fiducial check. Please correct"}},
        {kPost + "XfPos1=0&XfFmt1=++none&XsEp01=%23", 1,
         {10001, 0, 12, 100, 0, 0},
         {"No fiducial field is defined but fiducial check is requested.\n Disabling fiducial check. Please correct"}},
        {kPost + "XfFmt1=abc&XsEp01=%23", 0, {10001, 0, 12, 100, 0, 0}, {}},
        {kPost + "XsEp01=%23", 1,
         {10001, 0, 12, 100, 0, 3},
         {"Check sum  separator is not \"*\". Disabling checksums & fiducial check. Please correct"}},
        {"GET /MAS001.HTM HTTP/1.0", 1, {10001, 0, 12, 100, 1, 3}, {}}, // nothing submitted
    };
    for (const Case& c : cases) {
        MessageRecorder boxes;
        KT52WebSettings s;
        s.fiducialCheck = c.fiducialCheck;
        KT52CheckSubmittedForm(kPage, c.query, s);
        EXPECT_EQ(s.baudIndex, c.want.baudIndex) << c.query;
        EXPECT_EQ(s.sampleRate, c.want.sampleRate) << c.query;
        EXPECT_EQ(s.fiducialCheck, c.want.fiducialCheck) << c.query;
        EXPECT_EQ(s.fiducialPositions, c.want.fiducialPositions) << c.query;
        EXPECT_EQ(boxes.texts, c.messages) << c.query;
    }
}

TEST(KT52Form, ShortFuzzOfPagesAndSubmissions)
{
    ASSERT_TRUE(BindRegExpLibrary());
    MessageRecorder boxes;
    std::mt19937 rng(114);
    const std::string pieces[] = {kPage, "XbAUd1=", "XcYc01=", "XfFmt1=", "%23", "&", "+", "1e308", "<A HREF=\"MA", "S"};
    for (int round = 0; round < 200; ++round) {
        std::string from, to;
        while (to.size() < 400) {
            to += pieces[rng() % std::size(pieces)];
            from += rng() % 2 ? pieces[rng() % std::size(pieces)] : std::string(1, static_cast<char>(rng()));
        }
        KT52WebSettings s;
        s.fiducialCheck = 1;
        KT52CheckSubmittedForm(from, to, s);
        EXPECT_GE(s.sampleRate, 1);
        CKT52LinkRewriter r;
        const std::string out = r.Rewrite(from.data(), static_cast<int>(from.size()));
        EXPECT_LE(out.size(), from.size() + from.size() / 12);
    }
}

// A link that keeps what is written to it; the test plays its reader thread.
struct TapLink : CConnection
{
    std::mutex lock;
    std::string written;
    int Write(const char* bytes, int count) override
    {
        std::lock_guard g(lock);
        written.append(bytes, static_cast<std::size_t>(count));
        return count;
    }
    std::string Written()
    {
        std::lock_guard g(lock);
        return written;
    }
    void Receive(const std::string& bytes)
    {
        std::lock_guard g(m_tapLock);
        if (RawBlockFn tap = m_rawTap.load())
            tap(m_rawTapUser, bytes.data(), static_cast<int>(bytes.size()));
    }
};

TEST(KT52Relay, RelaysBetweenBrowserAndLinkOnLoopbackOnly)
{
    TapLink link;
    CKT52Relay relay;
    std::atomic<int> notified{0};
    relay.m_notify = [&] { ++notified; };
    ASSERT_TRUE(relay.Start(&link, 0));
    EXPECT_EQ(relay.GetListenAddress(), "127.0.0.1");
    auto browser = TcpConnect(MakeInAddr("127.0.0.1"), relay.GetPort(), 2000);
    ASSERT_NE(browser, nullptr);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(browser->Write(request.data(), static_cast<int>(request.size()), 1000),
              static_cast<int>(request.size()));
    ASSERT_TRUE(WaitUntil([&] { return link.Written() == request; }));
    link.Receive("HTTP/1.0 200 OK\r\n\r\n<A HREF=\"MA");
    link.Receive("S1.HTM\">go</A>");
    std::string page;
    char buf[256];
    ASSERT_TRUE(WaitUntil([&] {
        const int n = browser->Read(buf, sizeof buf, 20);
        if (n > 0)
            page.append(buf, static_cast<std::size_t>(n));
        return page.find("</A>") != std::string::npos;
    }));
    EXPECT_EQ(page, "HTTP/1.0 200 OK\r\n\r\n<A HREF=\"/MAS1.HTM\">go</A>");
    EXPECT_EQ(relay.GetBytesSent(), static_cast<long long>(request.size()));
    EXPECT_EQ(relay.GetBytesReceived(), 44);
    EXPECT_EQ(relay.GetToMag(), request);
    EXPECT_EQ(relay.GetFromMag(), "HTTP/1.0 200 OK\r\n\r\n<A HREF=\"MAS1.HTM\">go</A>");
    EXPECT_GT(notified.load(), 0);

    // Recording keeps only what came after it started.
    relay.StartRecording();
    link.Receive("The operation complete successfully.");
    ASSERT_TRUE(WaitUntil([&] { return !relay.GetRecordedAnswer().empty(); }));
    EXPECT_EQ(relay.GetRecordedAnswer(), "The operation complete successfully.");

    relay.Stop();
    EXPECT_EQ(link.m_rawTap.load(), nullptr);
    link.Receive("late"); // no tap: nothing reaches the stopped relay
    EXPECT_EQ(relay.GetBytesReceived(), 80);
}

TEST(KT52Relay, APortInUseIsRefused)
{
    auto taken = TcpListen(MakeInAddr("127.0.0.1"), 0, 1);
    ASSERT_NE(taken, nullptr);
    CKT52Relay relay;
    EXPECT_FALSE(relay.Start(nullptr, taken->LocalPort()));
    EXPECT_FALSE(relay.IsRunning());
}

} // namespace
