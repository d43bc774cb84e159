// The T52 web configuration relay: link rewriting, the submitted form, and
// pages relayed between a loopback browser connection and the link.
#include "MagTestSupport.h"
#include "RegExpTestSupport.h"

#include "devices/PtyFixture.h"
#include "devices/links/Connection.h"
#include "devices/links/Serial.h"
#include "devices/SerialDevice.h"
#include "magnetometers/KT52Relay.h"
#include "platform/Socket.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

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
        {kPost + "XcYc01=2.01", 0, {10001, 0, 12, 2010, 0, 3}, {}},     // 2.01 x 1000 falls just short of 2010
        {kPost + "XcYc01=0.0004", 0, {10001, 0, 12, 100, 0, 3}, {"Wrong sample rate for K-T52:0.0004 Please correct."}},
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

// Replies that state their length go out whole, with the length of what is
// sent; everything else passes through rewritten.
TEST(KT52Framer, RepliesKeepTheirLengthTrue)
{
    const std::string page = "<HTML><A HREF=\"MAS1.HTM\">a</A><A HREF=\"JVQ0\">b</A></HTML>";
    const std::string sent = "<HTML><A HREF=\"/MAS1.HTM\">a</A><A HREF=\"/JVQ0\">b</A></HTML>";
    auto reply = [](const std::string& lengthLine, const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n" + lengthLine + "\r\n\r\n" + body;
    };
    const std::string whole = reply("Content-Length: " + std::to_string(page.size()), page);
    const std::string fixed = reply("Content-Length: " + std::to_string(sent.size()), sent);
    struct Case
    {
        const char* what;
        std::vector<std::string> blocks;
        std::string out;
        int replies;
    } cases[] = {
        {"one block", {whole}, fixed, 1},
        {"byte by byte", {}, fixed, 1},
        {"two replies in one block", {whole + whole}, fixed + fixed, 2},
        {"lower-case name", {reply("content-length:" + std::to_string(page.size()), page)},
         reply("content-length:" + std::to_string(sent.size()), sent), 1},
        {"a link cut by the body's end", {reply("Content-Length: 11", "<A HREF=\"MA")},
         reply("Content-Length: 11", "<A HREF=\"MA"), 1},
        {"no length: streamed", {reply("X-Other: 1", page)}, reply("X-Other: 1", sent), 0},
        {"a length that is no number", {reply("Content-Length: 1e3", page)}, reply("Content-Length: 1e3", sent), 0},
        {"not a reply", {"The operation complete successfully.\r\n"}, "The operation complete successfully.\r\n", 0},
        {"text, then a reply", {"ok\r\n" + whole}, "ok\r\n" + fixed, 1},
    };
    for (auto& c : cases) {
        if (c.blocks.empty())
            for (char b : whole)
                c.blocks.emplace_back(1, b);
        CKT52ReplyFramer framer;
        std::string out;
        int replies = 0;
        for (const std::string& b : c.blocks) {
            const int before = replies;
            out += framer.Take(b.data(), static_cast<int>(b.size()), replies);
            if (replies == before && c.replies == 1 && c.blocks.size() > 1)
                EXPECT_EQ(out, "") << c.what << ": nothing goes out before the body is whole";
        }
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(replies, c.replies) << c.what;
    }

    // Short fuzz: lengths and heads of any kind stay bounded and never crash.
    std::mt19937 rng(9);
    const std::string pieces[] = {"HTTP/1.0 200 OK\r\n", "Content-Length: ", "99999999999999999999", "7", "\r\n",
                                  "\r\n\r\n", "<A HREF=\"MAS", "x"};
    for (int round = 0; round < 300; ++round) {
        CKT52ReplyFramer framer;
        std::string in;
        while (in.size() < 300)
            in += rng() % 4 ? pieces[rng() % std::size(pieces)] : std::string(1, static_cast<char>(rng()));
        int replies = 0;
        const std::string out = framer.Take(in.data(), static_cast<int>(in.size()), replies);
        EXPECT_LE(out.size(), in.size() + in.size() / 12 + 20 * static_cast<std::size_t>(replies));
    }
}

// The instrument on a pty behind a serial link answers each request with a
// page that states its length, as the T52 does.
class PtyT52Pages
{
public:
    explicit PtyT52Pages(int master) : m_master(master), m_thread([this] { Serve(); }) {}
    ~PtyT52Pages()
    {
        m_stop = true;
        m_thread.join();
    }
    static std::string Page(const std::string& path)
    {
        std::string page = "<HTML><BODY><H3>" + path + "</H3>\n";
        for (int i = 0; i < 40; ++i)
            page += "<A HREF=\"MAS00" + std::to_string(i % 10) + ".HTM\">Page</A><BR>\n";
        return page + "<A HREF=\"JVQ000\">Status</A></BODY></HTML>";
    }
    int Requests() const { return m_requests.load(); }

private:
    void Serve()
    {
        std::string input;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                char buf[1024];
                const ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n > 0)
                    input.append(buf, static_cast<std::size_t>(n));
            }
            const std::size_t end = input.find("\r\n\r\n");
            if (end == std::string::npos || input.rfind("GET ", 0) != 0)
                continue;
            const std::string path = input.substr(4, input.find(' ', 4) - 4);
            input.erase(0, end + 4);
            const std::string body = Page(path);
            const std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            // In pieces, as a serial line delivers it.
            for (std::size_t at = 0; at < reply.size(); at += 100) {
                const std::string piece = reply.substr(at, 100);
                std::size_t done = 0;
                while (done < piece.size()) {
                    const ssize_t w = ::write(m_master, piece.data() + done, piece.size() - done);
                    if (w > 0)
                        done += static_cast<std::size_t>(w);
                }
            }
            ++m_requests;
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

TEST(KT52Relay, ABrowserGetsWholePagesAndTheConnectionEnds)
{
    PtyPort port(239);
    CSerial link;
    ASSERT_NE(link.Open(6, port.com - 1, 0, 0, 8), 0);
    PtyT52Pages instrument(port.pty.master);
    CKT52Relay relay;
    ASSERT_TRUE(relay.Start(&link, 0));
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy::NoProxy);
    for (const char* path : {"/MAS000.HTM", "/MAS001.HTM"}) {
        SCOPED_TRACE(path);
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(relay.GetPort()).arg(path)));
        QNetworkReply* reply = browser.get(request);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 20000));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        const QByteArray body = reply->readAll();
        std::string want = PtyT52Pages::Page(path);
        for (std::size_t at = want.find("HREF=\""); at != std::string::npos; at = want.find("HREF=\"", at + 7))
            want.insert(at + 6, "/");
        EXPECT_EQ(body.toStdString(), want);
        EXPECT_EQ(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(),
                  static_cast<long long>(want.size()));
        reply->deleteLater();
    }
    EXPECT_EQ(instrument.Requests(), 2);

    // A plain socket sees the relay end the connection once the reply is whole.
    auto socket = TcpConnect(MakeInAddr("127.0.0.1"), relay.GetPort(), 2000);
    ASSERT_NE(socket, nullptr);
    const std::string get = "GET /MAS002.HTM HTTP/1.0\r\n\r\n";
    ASSERT_EQ(socket->Write(get.data(), static_cast<int>(get.size()), 1000), static_cast<int>(get.size()));
    std::string got;
    char buf[512];
    bool closed = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const int n = socket->Read(buf, sizeof buf, 20);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            closed = n < 0;
            return closed;
        },
        20000));
    EXPECT_NE(got.find("</HTML>"), std::string::npos);
    relay.Stop();
    link.CloseConnection();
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
