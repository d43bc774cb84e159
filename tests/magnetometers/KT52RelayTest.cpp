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

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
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

// A page as the browser gets it: its links to the instrument's pages made absolute.
std::string Rewritten(std::string page)
{
    for (const char* link : {"<A HREF=\"MAS", "<A HREF=\"JVQ"})
        for (std::size_t at = page.find(link); at != std::string::npos; at = page.find(link, at + 1))
            page.insert(at + 9, "/");
    return page;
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
    auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n); };
    // A reply whose lengths were taken out.
    const std::string bare = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const std::string whole = reply(length(page.size()), page);
    const std::string fixed = reply(length(sent.size()), sent);
    const std::string filler = "X-Filler: " + std::string(CKT52ReplyFramer::kMaxHead, 'f');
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
        {"a link cut by the body's end", {reply(length(11), "<A HREF=\"MA")}, reply(length(11), "<A HREF=\"MA"), 1},
        {"the length stated twice", {reply(length(page.size()) + "\r\n" + length(page.size()), page)},
         reply(length(sent.size()) + "\r\n" + length(sent.size()), sent), 1},
        {"no length: streamed", {reply("X-Other: 1", page)}, reply("X-Other: 1", sent), 0},
        // Lengths that cannot be mended go, and the browser reads to the end.
        {"a length that is no number", {reply("Content-Length: 1e3", page)}, bare + sent, 0},
        {"two lengths that differ", {reply(length(page.size()) + "\r\n" + length(page.size() + 1), page)},
         bare + sent, 0},
        {"a body too long to hold", {reply(length(CKT52ReplyFramer::kMaxBody + 1), page)}, bare + sent, 0},
        {"a head too long to hold", {"HTTP/" + std::string(CKT52ReplyFramer::kMaxHead, 'x')},
         "HTTP/" + std::string(CKT52ReplyFramer::kMaxHead, 'x'), 0},
        // A head too long to hold goes out as it comes, less its lengths.
        {"a long head, its length first", {reply(length(page.size()) + "\r\n" + filler, page)},
         reply(filler, sent), 0},
        {"a long head, its length last", {reply(filler + "\r\n" + length(page.size()), page)},
         reply(filler, sent), 0},
        {"a long head in small blocks", {}, reply(filler, sent), 0},
        {"not a reply", {"The operation complete successfully.\r\n"}, "The operation complete successfully.\r\n", 0},
        {"text, then a reply", {"ok\r\n" + whole}, "ok\r\n" + fixed, 1},
    };
    for (auto& c : cases) {
        if (c.blocks.empty() && c.replies == 1)
            for (char b : whole)
                c.blocks.emplace_back(1, b);
        if (c.blocks.empty()) {
            const std::string in = reply(filler + "\r\n" + length(page.size()), page);
            for (std::size_t at = 0; at < in.size(); at += 7)
                c.blocks.push_back(in.substr(at, 7));
        }
        CKT52ReplyFramer framer;
        std::string out;
        int replies = 0;
        for (const std::string& b : c.blocks) {
            const int before = replies;
            out += framer.Take(b.data(), static_cast<int>(b.size()), replies);
            if (replies == before && c.replies == 1 && c.blocks.size() > 1) {
                EXPECT_EQ(out, "") << c.what << ": nothing goes out before the body is whole";
            }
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

// Heads as a browser reads them: a line ends in LF with or without a CR before
// it, and a field name is matched in any case, white space before its colon
// going on the way. Whole and byte by byte alike.
TEST(KT52Framer, HeadsAreReadAsABrowserReadsThem)
{
    const std::string page = "<A HREF=\"MAS1.HTM\">a</A>";
    const std::string sent = Rewritten(page);
    const std::string n = std::to_string(page.size());
    const std::string m = std::to_string(sent.size());
    const std::string filler = "X-Filler: " + std::string(CKT52ReplyFramer::kMaxHead, 'f');
    struct Case
    {
        const char* what;
        std::string head;
        std::string out; // the head as the browser gets it
        int replies;     // 0: passed on without lengths until the instrument goes quiet
    } cases[] = {
        {"a status line ending in LF", "HTTP/1.0 200 OK\nContent-Length: " + n + "\r\n\r\n",
         "HTTP/1.0 200 OK\nContent-Length: " + m + "\r\n\r\n", 1},
        {"LF line ends only", "HTTP/1.0 200 OK\nContent-Type: text/html\nContent-Length: " + n + "\n\n",
         "HTTP/1.0 200 OK\nContent-Type: text/html\nContent-Length: " + m + "\n\n", 1},
        {"a blank line of CR LF after an LF", "HTTP/1.0 200 OK\ncontent-length:" + n + "\n\r\n",
         "HTTP/1.0 200 OK\ncontent-length:" + m + "\n\r\n", 1},
        {"white space before the colon", "HTTP/1.0 200 OK\r\nContent-Length : " + n + "\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Length: " + m + "\r\n\r\n", 1},
        {"both forms, agreeing", "HTTP/1.0 200 OK\nCONTENT-LENGTH\t :" + n + "\nContent-Length: " + n + "\n\n",
         "HTTP/1.0 200 OK\nCONTENT-LENGTH:" + m + "\nContent-Length: " + m + "\n\n", 1},
        {"a name that only starts alike", "HTTP/1.0 200 OK\nContent-Lengths: 3\nContent-Length: " + n + "\n\n",
         "HTTP/1.0 200 OK\nContent-Lengths: 3\nContent-Length: " + m + "\n\n", 1},
        // Lengths that differ cannot be mended: the reply goes without them.
        {"two lengths that differ after an LF",
         "HTTP/1.0 200 OK\nContent-Length: " + n + "\r\nContent-Length: " + m + "\r\n\r\n",
         "HTTP/1.0 200 OK\n\r\n", 0},
        {"two lengths that differ, one spaced",
         "HTTP/1.0 200 OK\nContent-Length: " + n + "\nContent-Length : " + m + "\n\n", "HTTP/1.0 200 OK\n\n", 0},
        {"a length without its colon", "HTTP/1.0 200 OK\nContent-Length: " + n + "\nContent-Length =" + n + "\n\n",
         "HTTP/1.0 200 OK\n\n", 0},
        {"a long head in LF lines", "HTTP/1.0 200 OK\n" + filler + "\nContent-Length : " + n + "\n\n",
         "HTTP/1.0 200 OK\n" + filler + "\n\n", 0},
    };
    for (const Case& c : cases) {
        const std::string in = c.head + page;
        for (const std::size_t block : {in.size(), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.what) + (block == 1 ? ", byte by byte" : ""));
            CKT52ReplyFramer framer;
            std::string out;
            int replies = 0;
            for (std::size_t at = 0; at < in.size(); at += block)
                out += framer.Take(in.data() + at, static_cast<int>(std::min(block, in.size() - at)), replies);
            EXPECT_EQ(replies, c.replies);
            out += framer.EndShort(replies);
            EXPECT_EQ(out, c.out + sent);
            EXPECT_EQ(replies, 1);
        }
    }
}

// The value of every line in a head that a lenient browser takes for a
// length: its name in any case, white space before the colon skipped.
std::vector<std::string> StatedLengths(const std::string& head)
{
    std::vector<std::string> values;
    std::size_t at = head.find('\n');
    for (std::size_t lf; at != std::string::npos && (lf = head.find('\n', at + 1)) != std::string::npos; at = lf) {
        std::string line = head.substr(at + 1, lf - at - 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        const std::size_t value = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos && name == "content-length")
            values.push_back(value == std::string::npos ? "" : line.substr(value));
    }
    return values;
}

// Replies as the line may deliver them (a length stated once, twice, twice
// with two values or not at all, in any of the forms a browser reads, lines
// ending in CR LF or LF alone; heads too long to hold; bodies and heads cut
// short; blocks split anywhere), one after the other, each ended by the
// instrument going quiet or by a new connection: every length the browser
// gets is the length of the body it gets, and that body is the instrument's
// with its links rewritten. A new connection gets nothing of what is left of
// the reply before it.
TEST(KT52Framer, EveryLengthTheBrowserGetsIsTrue)
{
    std::mt19937 rng(52);
    const std::string words[] = {"<A HREF=\"MAS1.HTM\">", "<A HREF=\"JVQ0\">", "<A HREF=\"X\">",
                                 "text ", "\r\n", "\n", "HTTP/"};
    const std::string names[] = {"Content-Length: ", "content-length:", "Content-Length : ", "CONTENT-LENGTH\t:"};
    const std::string filler = "X-Filler: " + std::string(CKT52ReplyFramer::kMaxHead, 'f') + "\r\n";
    CKT52ReplyFramer framer;
    bool skipping = false; // a new connection waits for a reply's start
    auto feed = [&](const std::string& in, int& replies) {
        std::string out;
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 64, in.size() - at);
            out += framer.Take(in.data() + at, static_cast<int>(n), replies);
            at += n;
        }
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::string body;
        for (std::size_t size = rng() % 300; body.size() < size;)
            body += words[rng() % std::size(words)];
        const int lengths = static_cast<int>(rng() % 4); // none, once, twice, twice differing
        const bool longHead = rng() % 8 == 0;
        auto end = [&] { return rng() % 3 ? "\r\n" : "\n"; };
        std::string head = "HTTP/1.0 200 OK" + std::string(end());
        if (longHead && rng() % 2)
            head += filler;
        // One draw per statement, so that every compiler makes the same rounds.
        for (int i = 0; i < std::min(lengths, 2); ++i) {
            head += names[rng() % std::size(names)] + std::to_string(body.size() + (lengths == 3 && i == 1));
            head += end();
        }
        if (longHead && head.find(filler) == std::string::npos)
            head += filler;
        head += "Content-Type: text/html" + std::string(end());
        head += end();
        std::string in = head + body;
        if (rng() % 3 == 0) // bytes lost on the line
            in.resize(longHead ? head.size() + rng() % (body.size() + 1) : rng() % (in.size() + 1));
        int replies = 0;
        if (rng() % 4 == 0) {
            // The browser reloads: the instrument still sends the rest of this reply.
            const std::size_t at = rng() % (in.size() + 1);
            int before = 0; // the reply may have come whole before it
            feed(in.substr(0, at), before);
            framer.NewConnection();
            const std::string rest = in.substr(at);
            const std::string late = feed(rest, replies);
            skipping = rest.find("HTTP/") == std::string::npos;
            if (skipping) {
                EXPECT_EQ(late, "");
                EXPECT_EQ(replies, 0);
            } else {
                framer.EndShort(replies); // text that looks like a reply: it ends as the line goes quiet
            }
            continue;
        }
        std::string out = feed(in, replies);
        out += framer.EndShort(replies);
        if (in.size() < head.size()) {
            // A head cut short ends its reply empty; the start of one is text.
            EXPECT_EQ(out, in.size() < 5 && !skipping ? in : "");
            skipping = skipping && in.size() < 5;
            continue;
        }
        skipping = false;
        EXPECT_EQ(replies, 1);
        const std::size_t headEnd = std::min(out.find("\n\n"), out.find("\n\r\n"));
        ASSERT_NE(headEnd, std::string::npos) << out;
        const std::size_t bodyAt = out.find('\n', headEnd + 1) + 1;
        const std::string gotBody = out.substr(bodyAt);
        const std::string want = Rewritten(in.substr(head.size()));
        const std::vector<std::string> lengthValues = StatedLengths(out.substr(0, bodyAt));
        for (const std::string& v : lengthValues)
            EXPECT_EQ(v, std::to_string(gotBody.size())) << out;
        const int stated = static_cast<int>(lengthValues.size());
        EXPECT_EQ(gotBody, want);
        // Streamed (no usable length, or a head too long to hold): no length at all.
        EXPECT_EQ(stated, (lengths == 1 || lengths == 2) && !longHead ? lengths : 0);
    }
}

// A reply that stops short (bytes lost on the serial line) ends with the
// connection or when the instrument goes quiet, and the next reply is whole.
TEST(KT52Framer, AReplyThatStopsShortIsNotCarriedIntoTheNext)
{
    const std::string page =
        "<HTML><A HREF=\"MAS0.HTM\">z</A>" + std::string(40, '.') + "<A HREF=\"MAS1.HTM\">a</A></HTML>";
    auto reply = [](const std::string& body, std::size_t length) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
    };
    const std::string cut = page.substr(0, page.size() - 38); // the last link is lost
    const std::string cutSent = "<HTML><A HREF=\"/MAS0.HTM\">z</A>" + std::string(33, '.');
    const std::string rewritten = "<HTML><A HREF=\"/MAS1.HTM\">a</A></HTML>";
    const std::string next = "<HTML><A HREF=\"MAS1.HTM\">a</A></HTML>";
    const std::string streamed = "HTTP/1.0 200 OK\r\n\r\n<P><A HREF=\"MA";
    const std::string longHead = "HTTP/1.0 200 OK\r\nX-Filler: " + std::string(CKT52ReplyFramer::kMaxHead, 'f');
    struct Case
    {
        const char* what;
        std::string before;
        std::string held; // what went out of `before`
        bool quiet;       // ended by the quiet time, else by a new connection
        std::string ended;
        int replies;
        std::string rest; // what the instrument still sends of it after a new connection
    } cases[] = {
        {"a body, new connection", reply(cut, page.size()), "", false, "", 0, ""},
        {"a body, new connection, its rest comes", reply(cut, page.size()), "", false, "", 0,
         page.substr(cut.size())},
        {"a body, quiet", reply(cut, page.size()), "", true, reply(cutSent, cutSent.size()), 1, ""},
        {"a head, new connection", "HTTP/1.0 200 OK\r\nContent-Le", "", false, "", 0, "ngth: 3\r\n\r\nabc"},
        {"a head, quiet", "HTTP/1.0 200 OK\r\nContent-Le", "", true, "", 1, ""},
        {"text like a reply's start, quiet", "ok HT", "ok ", true, "HT", 0, ""},
        {"no length, quiet", streamed, "HTTP/1.0 200 OK\r\n\r\n<P>", true, "<A HREF=\"MA", 1, ""},
        {"no length, new connection", streamed, "HTTP/1.0 200 OK\r\n\r\n<P>", false, "", 0, "S1\">a</A>"},
        {"a long head, quiet", longHead, longHead, true, "", 1, ""},
        {"a long head, new connection", longHead, longHead, false, "", 0, "\r\n\r\nbody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKT52ReplyFramer framer;
        int replies = 0;
        const std::string held = framer.Take(c.before.data(), static_cast<int>(c.before.size()), replies);
        EXPECT_EQ(held, c.held);
        EXPECT_TRUE(framer.IsHolding());
        std::string ended;
        if (c.quiet)
            ended = framer.EndShort(replies);
        else
            framer.NewConnection();
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(replies, c.replies);
        EXPECT_FALSE(framer.IsHolding());
        const std::string whole = c.rest + reply(next, next.size());
        EXPECT_EQ(framer.Take(whole.data(), static_cast<int>(whole.size()), replies),
                  reply(rewritten, rewritten.size()));
        EXPECT_EQ(replies, c.replies + 1);
    }
}

// The instrument on a pty behind a serial link answers each request with a
// page that states its length, as the T52 does.
class PtyT52Pages
{
public:
    // What the line delivers of the reply to a path (all of it unless damaged).
    using Damage = std::function<std::string(const std::string& path, std::string reply)>;

    explicit PtyT52Pages(int master, Damage damage = nullptr)
        : m_master(master), m_damage(std::move(damage)), m_thread([this] { Serve(); })
    {
    }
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
            std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
            if (m_damage)
                reply = m_damage(path, reply);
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
    Damage m_damage;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

struct Fetched
{
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    std::string errorText;
    std::string body;
    std::string lengths; // every Content-Length value, joined by ", "
};

Fetched Fetch(QNetworkAccessManager& browser, std::uint16_t port, const std::string& path)
{
    Fetched f;
    QNetworkReply* reply =
        browser.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path.c_str()))));
    f.finished = QTest::qWaitFor([&] { return reply->isFinished(); }, 20000);
    f.error = reply->error();
    f.errorText = reply->errorString().toStdString();
    f.body = reply->readAll().toStdString();
    f.lengths = reply->rawHeader("Content-Length").toStdString();
    reply->deleteLater();
    return f;
}

// The page at path comes whole, its links rewritten, its length stated `stated` times.
void ExpectWholePage(QNetworkAccessManager& browser, std::uint16_t port, const std::string& path, int stated = 1)
{
    SCOPED_TRACE(path);
    const Fetched f = Fetch(browser, port, path);
    ASSERT_TRUE(f.finished);
    EXPECT_EQ(f.error, QNetworkReply::NoError) << f.errorText;
    const std::string want = Rewritten(PtyT52Pages::Page(path));
    EXPECT_EQ(f.body, want);
    std::string lengths = std::to_string(want.size());
    for (int i = 1; i < stated; ++i)
        lengths += ", " + std::to_string(want.size());
    EXPECT_EQ(f.lengths, lengths);
}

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
    ExpectWholePage(browser, relay.GetPort(), "/MAS000.HTM");
    ExpectWholePage(browser, relay.GetPort(), "/MAS001.HTM");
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

// Bytes lost on the serial line: the page ends once the instrument has gone
// quiet, as far as it came and with that length, and the pages after it are
// whole, one whose length the instrument states twice too.
TEST(KT52Relay, APageThatStopsShortEndsOnItsOwnAndSpoilsNoOther)
{
    PtyPort port(239);
    CSerial link;
    ASSERT_NE(link.Open(6, port.com - 1, 0, 0, 8), 0);
    PtyT52Pages instrument(port.pty.master, [](const std::string& path, std::string reply) {
        if (path.find("short") != std::string::npos)
            reply.resize(reply.size() - 38);
        if (path.find("twice") != std::string::npos) {
            const std::size_t at = reply.find("Content-Length:");
            reply.insert(at, reply.substr(at, reply.find("\r\n", at) + 2 - at));
        }
        return reply;
    });
    CKT52Relay relay;
    ASSERT_TRUE(relay.Start(&link, 0));
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy::NoProxy);

    const std::string page = PtyT52Pages::Page("/MAS000.HTM?short");
    const Fetched cut = Fetch(browser, relay.GetPort(), "/MAS000.HTM?short");
    ASSERT_TRUE(cut.finished) << "the page never ended";
    EXPECT_EQ(cut.error, QNetworkReply::NoError) << cut.errorText;
    EXPECT_EQ(cut.body, Rewritten(page.substr(0, page.size() - 38)));
    EXPECT_EQ(cut.lengths, std::to_string(cut.body.size()));

    ExpectWholePage(browser, relay.GetPort(), "/MAS001.HTM");
    ExpectWholePage(browser, relay.GetPort(), "/MAS002.HTM?twice", 2);
    EXPECT_EQ(instrument.Requests(), 3);
    relay.Stop();
    link.CloseConnection();
}

// Heads whose lines end in a bare LF, or whose length has white space before
// its colon: the browser gets each page whole, with its true length.
TEST(KT52Relay, PagesWithHeadsInOtherFormsComeWhole)
{
    PtyPort port(239);
    CSerial link;
    ASSERT_NE(link.Open(6, port.com - 1, 0, 0, 8), 0);
    PtyT52Pages instrument(port.pty.master, [](const std::string& path, std::string reply) {
        const std::size_t headEnd = reply.find("\r\n\r\n") + 4;
        std::string head = reply.substr(0, headEnd);
        if (path.find("lf") != std::string::npos)
            for (std::size_t at; (at = head.find("\r\n")) != std::string::npos;)
                head.erase(at, 1);
        if (path.find("status") != std::string::npos) // the length right after it
            head.replace(head.find("\r\n"), head.find("Content-Length") - head.find("\r\n"), "\n");
        if (path.find("spaced") != std::string::npos)
            head.insert(head.find(":", head.find("Content-Length")), " ");
        return head + reply.substr(headEnd);
    });
    CKT52Relay relay;
    ASSERT_TRUE(relay.Start(&link, 0));
    QNetworkAccessManager browser;
    browser.setProxy(QNetworkProxy::NoProxy);
    for (const char* path : {"/MAS000.HTM?lf", "/MAS001.HTM?status", "/MAS002.HTM?spaced"})
        ExpectWholePage(browser, relay.GetPort(), path);
    EXPECT_EQ(instrument.Requests(), 3);
    relay.Stop();
    link.CloseConnection();
}

// What a browser connection gets until the relay ends it; false when it never ends.
bool ReadUntilClosed(CSocket& socket, std::string& got)
{
    char buf[512];
    return WaitUntil(
        [&] {
            const int n = socket.Read(buf, sizeof buf, 20);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            return n < 0;
        },
        20000);
}

// A reply that states no length the browser can use is read until the
// connection ends: the relay ends it once the instrument has gone quiet, and
// the reply carries no length at all.
TEST(KT52Relay, AReplyWithoutAUsableLengthEndsWithTheConnection)
{
    const std::string body = PtyT52Pages::Page("/MAS000.HTM");
    const std::string filler = "X-Filler: " + std::string(CKT52ReplyFramer::kMaxHead, 'f') + "\r\n";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string other = "Content-Length: " + std::to_string(body.size() + 1) + "\r\n";
    struct Case
    {
        const char* what;
        std::string head; // between the status line and the blank line
        std::string sent; // the same as the browser gets it
    } cases[] = {
        {"no length", "Content-Type: text/html\r\n", "Content-Type: text/html\r\n"},
        {"two lengths that differ", length + other, ""},
        {"a head too long to hold", length + filler, filler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TapLink link;
        CKT52Relay relay;
        ASSERT_TRUE(relay.Start(&link, 0));
        auto browser = TcpConnect(MakeInAddr("127.0.0.1"), relay.GetPort(), 2000);
        ASSERT_NE(browser, nullptr);
        const std::string get = "GET /MAS000.HTM HTTP/1.0\r\n\r\n";
        ASSERT_EQ(browser->Write(get.data(), static_cast<int>(get.size()), 1000), static_cast<int>(get.size()));
        ASSERT_TRUE(WaitUntil([&] { return link.Written() == get; }));
        link.Receive("HTTP/1.0 200 OK\r\n" + c.head + "\r\n" + body);
        std::string got;
        EXPECT_TRUE(ReadUntilClosed(*browser, got)) << "the connection never ended";
        EXPECT_EQ(got, "HTTP/1.0 200 OK\r\n" + c.sent + "\r\n" + Rewritten(body));
        relay.Stop();
    }
}

// A browser that reloads while a page is still arriving: the instrument
// finishes the old page, then answers the new request; the new connection
// gets its own reply only.
TEST(KT52Relay, ABrowserThatReloadsMidPageGetsItsOwnReplyOnly)
{
    TapLink link;
    CKT52Relay relay;
    ASSERT_TRUE(relay.Start(&link, 0));
    const std::string get = "GET /MAS000.HTM HTTP/1.0\r\n\r\n";
    auto reply = [](const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string old = reply(PtyT52Pages::Page("/MAS000.HTM"));
    const std::string page = PtyT52Pages::Page("/MAS001.HTM");
    auto first = TcpConnect(MakeInAddr("127.0.0.1"), relay.GetPort(), 2000);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->Write(get.data(), static_cast<int>(get.size()), 1000), static_cast<int>(get.size()));
    ASSERT_TRUE(WaitUntil([&] { return link.Written() == get; }));
    link.Receive(old.substr(0, old.size() / 2));
    // the first half reached the first browser's connection before the second comes
    ASSERT_TRUE(WaitUntil([&] { return relay.GetBytesReceived() == static_cast<long long>(old.size() / 2); }));

    auto second = TcpConnect(MakeInAddr("127.0.0.1"), relay.GetPort(), 2000);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->Write(get.data(), static_cast<int>(get.size()), 1000), static_cast<int>(get.size()));
    ASSERT_TRUE(WaitUntil([&] { return link.Written() == get + get; }));
    link.Receive(old.substr(old.size() / 2) + reply(page));
    std::string got;
    EXPECT_TRUE(ReadUntilClosed(*second, got));
    EXPECT_EQ(got, reply(Rewritten(page)));
    relay.Stop();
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
