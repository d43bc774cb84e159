/*
 * Runs the FTP download code against servers on the loopback address: the fixture server for
 * ordinary transfers, and a scripted one defined here for damaged or false replies. A test starts
 * a server, points the client's control port at it, calls the download or text-file function, and
 * compares the return code and the local file with what was served. The control port outlives a
 * single test, so it has to be set before each download and is put back during teardown. The
 * scripted server answers on its own thread, one client at a time.
 */
#include "FtpServerFixture.h"
#include "app/update/FtpSession.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened also reads as an empty string, so tests for "nothing was created"
// ask the file system instead.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns the same bytes on every call, so a test can serve one copy and compare with another. As
// 7 and 256 share no factor, each run of 256 bytes holds every value once: i = 38 gives 266 % 256
// = 10 (LF), and i = 75 gives 525 % 256 = 13 (CR).
std::string BinaryBytes()
{
    std::string bytes;
    for (int i = 0; i < 1300; ++i)
        bytes.push_back(char(i * 7 % 256)); // CR, LF and NUL included, more than one block
    return bytes;
}

class FtpClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/varnok-ftpc-XXXXXX";
        m_dir = ::mkdtemp(dir);
    }
    void TearDown() override
    {
        // The port set by a test would otherwise carry over into the next one, which may not set
        // its own.
        SetFtpControlPort(21);
        fs::remove_all(m_dir);
    }
    void Use(const LoopbackFtpServer& server) { SetFtpControlPort(server.Port()); }

    fs::path m_dir;
};

// Counts and steers the callback. The -1 values mean it was never called, and the default limit of
// 1 << 30 calls is far beyond what these small files reach, so nothing is cancelled unless a test
// lowers it.
struct Progress
{
    long long last = -1;
    long long total = -1;
    int calls = 0;
    int cancelAfter = 1 << 30;
};

// A non-zero result asks the client to cancel. The count is raised before the comparison, so
// cancelAfter = 1 cancels on the very first call. The context must point to a Progress, as it is
// used without a null check.
int OnProgress(void* context, long long bytes, long long total)
{
    auto* p = static_cast<Progress*>(context);
    p->last = bytes;
    p->total = total;
    return ++p->calls >= p->cancelAfter ? 1 : 0;
}

TEST_F(FtpClient, PassiveAndActiveTransfersAreByteExact)
{
    // All three modes must give the same file. With PASV refused or naming another address, the
    // download succeeds only if the client does not depend on the address in the passive reply.
    for (const char* mode : {"", "active", "masquerade"}) {
        SCOPED_TRACE(mode);
        LoopbackFtpServer server(mode);
        server.Put("/pub/data.bin", BinaryBytes());
        Use(server);
        const fs::path local = m_dir / "data.bin";
        // The old content is longer than the 1300 bytes served, so a file that was overwritten
        // without being cut short would fail the comparison too.
        std::ofstream(local) << std::string(5000, 'x'); // overwritten, not appended to
        Progress progress;
        // The fixture server listens on an ephemeral port, not on the 2121 in the address, so
        // success here relies on the port given to Use().
        EXPECT_EQ(FtpDownloadFile(&progress, "ftp://127.0.0.1:2121/pub/data.bin", local.string(), &OnProgress), 0);
        EXPECT_EQ(ReadFile(local), BinaryBytes());
        EXPECT_EQ(progress.total, 1300); // from SIZE
        EXPECT_GT(progress.calls, 0);
        EXPECT_EQ(server.Connections(), 1);
    }
}

TEST_F(FtpClient, ServerErrorsAndCancelling)
{
    LoopbackFtpServer server;
    server.Put("/pub/data.bin", BinaryBytes());
    Use(server);
    const fs::path local = m_dir / "out.bin";
    // a missing file: negative reply, nothing created
    EXPECT_EQ(FtpDownloadFile(nullptr, "ftp://127.0.0.1/pub/missing.txt", local.string()), FTP_NEGATIVE_REPLY);
    EXPECT_FALSE(fs::exists(local));

    Progress cancel;
    // The first progress call already cancels.
    cancel.cancelAfter = 1;
    EXPECT_EQ(FtpDownloadFile(&cancel, "ftp://127.0.0.1/pub/data.bin", local.string(), &OnProgress), FTP_CANCELLED);

    // Set before the call, with no callback passed, so the flag alone has to end the download.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(FtpDownloadFile(nullptr, "ftp://127.0.0.1/pub/data.bin", local.string(), nullptr, &stop),
              FTP_CANCELLED);

    // the session's own rules
    FtpSession session("127.0.0.1", nullptr, server.Port());
    // Before Connect() there is no login, so the transfer is refused. The last two arguments are
    // the resume offset and whether an existing file may be replaced.
    EXPECT_EQ(session.Download("/pub/data.bin", local.string(), 1, 0, 1), FTP_NOT_LOGGED_IN_OR_BUSY);
    ASSERT_EQ(session.Connect(), 0);
    // A second Connect() is refused but leaves the session usable: the downloads below run on it.
    EXPECT_EQ(session.Connect(), FTP_BAD_URL_OR_CONNECTED);
    std::ofstream(local) << "keep";
    // With the last argument 0 an existing file is an error, and its content must survive.
    EXPECT_EQ(session.Download("/pub/data.bin", local.string(), 1, 0, 0), FTP_FILE_EXISTS);
    EXPECT_EQ(ReadFile(local), "keep");
    EXPECT_EQ(session.Download("/pub/data.bin", local.string(), 1, 0, 1), 0);
    EXPECT_EQ(session.GetState(), FtpSession::LoggedIn);
    EXPECT_EQ(ReadFile(local), BinaryBytes());
    // resumed from an offset into an existing file
    std::ofstream(local, std::ios::binary) << BinaryBytes().substr(0, 1000);
    // The local file holds the first 1000 bytes, so 300 are fetched from that offset and joined
    // on. Truncating the file would leave 300 bytes, and starting from zero would leave 2300 if
    // appended.
    EXPECT_EQ(session.Download("/pub/data.bin", local.string(), 1, 1000, 1), 0);
    EXPECT_EQ(ReadFile(local), BinaryBytes());
}

TEST_F(FtpClient, ServerThatStopsAnsweringTimesOut)
{
    // the kernel completes the connection, nobody ever greets
    SocketError error;
    // The listener is never accepted from. The connection succeeds in its backlog, so the wait
    // that must time out is the one for the greeting.
    auto silent = TcpListen(MakeInAddr("127.0.0.1"), 0, 4, &error);
    ASSERT_TRUE(silent) << error.text;
    SetFtpControlPort(silent->LocalPort());
    const auto t0 = Clock::now();
    EXPECT_EQ(FtpDownloadFile(nullptr, "ftp://127.0.0.1/x", (m_dir / "x").string()), FTPSOCK_TIMEOUT);
    // An upper bound only: the client's own time limit has to be shorter than this.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(m_dir / "x"));
}

TEST_F(FtpClient, UrlsAndAddresses)
{
    // The first and third rows sit on either side of the length limit: 8 characters are refused as
    // a bad address, while 9 get as far as the dotted-address check. An empty host has a code of
    // its own.
    const struct
    {
        const char* url;
        int expected;
    } cases[] = {
        {"ftp://ab", FTP_BAD_URL_OR_CONNECTED},       // 8 characters
        {"http://127.0.0.1/x", FTP_BAD_URL_OR_CONNECTED},
        {"ftp://1.2", FTPSOCK_NOT_DOTTED},            // 9: taken, then not an address
        {"ftp://256.0.0.1/x", FTPSOCK_NOT_DOTTED},
        {"ftp://1.2.3.4.5/x", FTPSOCK_NOT_DOTTED},
        {"ftp://1..2.3/x", FTPSOCK_NOT_DOTTED},
        {"ftp:///pub/x", FTP_MISSING_ARGUMENT},
    };
    // No server is started here, so these codes have to come from checking the address text.
    for (const auto& c : cases)
        EXPECT_EQ(FtpDownloadFile(nullptr, c.url, (m_dir / "x").string()), c.expected) << c.url;
    in_addr a{};
    EXPECT_EQ(FtpSocket::IsDottedAddress("127.0.0.1", &a), 0);
    EXPECT_EQ(a.s_addr, MakeInAddr("127.0.0.1").s_addr);
}

TEST_F(FtpClient, TextFileLinesWithoutLineEndsAndNoTemporaryFileLeft)
{
    LoopbackFtpServer server;
    // Mixes the line ends on purpose: CR LF, a bare LF, an empty line, and a last line closed by a
    // CR alone. None of these characters may remain in the lines read.
    server.Put("/info.txt", "Varnok 3.50\r\n02/01/2018\n\nhttp://x.example/y\r");
    Use(server);
    const fs::path tmp = m_dir / "tmp";
    fs::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // The existing entry shows that lines are appended and the vector is not cleared first.
    std::vector<std::string> lines{"kept"};
    EXPECT_EQ(FtpReadTextFile("ftp://127.0.0.1/info.txt", lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "Varnok 3.50", "02/01/2018", "", "http://x.example/y"}));
    std::vector<std::string> none;
    EXPECT_EQ(FtpReadTextFile("ftp://127.0.0.1/missing.txt", none), -1);
    EXPECT_TRUE(none.empty());
    // Checked after one successful and one failed read, so both paths must remove their temporary
    // file.
    EXPECT_TRUE(fs::is_empty(tmp));
    // An unset variable is unset again, since an empty TMPDIR is not the same as none.
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(FtpClient, EachSessionStartsCleanAfterAnActiveTransfer)
{
    // Active mode runs first, so anything it left behind in the client would disturb the passive
    // sessions that follow.
    for (const char* mode : {"active", ""}) {
        SCOPED_TRACE(mode);
        LoopbackFtpServer server(mode);
        server.Put("/beta.txt", "Varnok 3.50b\r\n02/01/2018\r\nftp://x.example/b\r\n");
        server.Put("/released.txt", "Varnok 3.49\r\n01/01/2018\r\nftp://x.example/r\r\n");
        Use(server);
        // Three sessions in a row against one server. Reading the first file again shows that a
        // session is unaffected by those before it.
        for (const char* name : {"beta.txt", "released.txt", "beta.txt"}) {
            std::vector<std::string> lines;
            EXPECT_EQ(FtpReadTextFile(std::string("ftp://127.0.0.1/") + name, lines), 0) << name;
            EXPECT_EQ(lines.size(), 3u) << name;
        }
    }
}

TEST_F(FtpClient, ACancelledCheckOpensNoFurtherSession)
{
    LoopbackFtpServer server;
    server.Put("/info.txt", "a\r\nb\r\nc\r\n");
    Use(server);
    std::atomic<bool> stop{true};
    std::vector<std::string> lines;
    EXPECT_EQ(FtpReadTextFile("ftp://127.0.0.1/info.txt", lines, &stop), -1);
    // The result alone could also come from a failed session; the count shows that none was
    // opened.
    EXPECT_EQ(server.Connections(), 0);
}

// A scripted FTP server for what a real one will not do: mangled replies,
// lying passive replies, a stranger on the active-mode data port.
class ScriptedFtpServer
{
public:
    struct Script
    {
        bool mangle = false;       // every reply may be damaged (random, from seed)
        unsigned seed = 0;
        std::string passiveReply;  // instead of a true one; "" for a true one
        bool strangerFirst = false; // active mode: 127.0.0.2 connects before the server does
        std::string greeting = "220 ready\r\n";
    };
    // Contains a CR LF, so a transfer that converted line ends would not match.
    static constexpr char kPayload[] = "payload\r\nbytes";

    // m_script is declared before m_random and so is ready when its seed is read. The listener is
    // opened before the thread starts, because Serve() uses it at once and Port() must be valid on
    // return.
    explicit ScriptedFtpServer(Script script) : m_script(std::move(script)), m_random(m_script.seed)
    {
        m_control = TcpListen(MakeInAddr("127.0.0.1"), 0, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedFtpServer()
    {
        // Closing the listener ends the loop in Serve(). The join must follow before the members
        // are destroyed, as the thread still uses them.
        m_control->Close();
        m_thread.join();
    }
    std::uint16_t Port() const { return m_control->LocalPort(); }

private:
    // Expects a reply of at least three characters, because it draws positions by remainder of the
    // size and overwrites a digit of the code. Sets closeAfter where the client would otherwise
    // wait for the rest of a reply.
    std::string Mangle(std::string reply, bool& closeAfter)
    {
        if (!m_script.mangle)
            return reply;
        // Draws 0 to 5 each damage the reply in a different way; 6 and 7 let it through, so about
        // one reply in four arrives intact.
        switch (m_random() % 8) {
        case 0: reply[m_random() % 3] = char('0' + m_random() % 10); break;
        case 1: reply = reply.substr(0, m_random() % reply.size()); closeAfter = true; break;
        case 2: reply.insert(m_random() % reply.size(), 1, char(m_random() % 256)); break;
        // Opens a multi-line reply that is never finished.
        case 3: reply = reply.substr(0, 3) + "-first line\r\n"; closeAfter = true; break;
        case 4: reply = std::string(70000, 'x'); closeAfter = true; break;
        case 5: reply += reply; break;
        default: break;
        }
        return reply;
    }
    std::unique_ptr<CSocket> ConnectToClient(std::uint16_t port)
    {
        // The stranger connects first and so is first in the client's accept queue. Its socket
        // closes at the end of this block, before the server's own connection is made.
        if (m_script.strangerFirst) {
            auto stranger = CSocket::Create(SOCK_STREAM);
            if (stranger && stranger->Bind(MakeInAddr("127.0.0.2"), 0, false)
                && stranger->Connect(MakeInAddr("127.0.0.1"), port, 2000))
                stranger->Write("intruder", 8, 1000);
        }
        return TcpConnect(MakeInAddr("127.0.0.1"), port, 2000);
    }
    void Serve()
    {
        while (m_control->IsOpen()) {
            // The short wait lets the loop notice a closed listener even when no client comes.
            auto c = m_control->Accept(200);
            if (!c)
                continue;
            bool closeAfter = false;
            auto send = [&](const std::string& r) {
                const std::string m = Mangle(r, closeAfter);
                c->Write(m.data(), int(m.size()), 1000);
            };
            send(m_script.greeting);
            std::string line;
            int activePort = 0; // from PORT, else the data goes through our listener
            std::unique_ptr<CSocket> data;
            while (!closeAfter) {
                char ch;
                // a client left waiting on a mangled reply is let go
                const int n = c->Read(&ch, 1, 300);
                if (n <= 0)
                    break;
                // Gathers one command up to the LF. The CR stays in the line but does no harm,
                // since verbs are compared by their first four characters.
                if (ch != '\n') {
                    line.push_back(ch);
                    continue;
                }
                const std::string verb = line.substr(0, 4);
                if (verb == "PORT") {
                    int f[6] = {};
                    // The last two fields are the high and low byte of the port: 4,210 gives 4 *
                    // 256 + 210 = 1234. A command that does not parse gives 0, which means no
                    // active port.
                    activePort = std::sscanf(line.c_str() + 5, "%d,%d,%d,%d,%d,%d", &f[0], &f[1], &f[2], &f[3], &f[4],
                                             &f[5]) == 6 ? f[4] * 256 + f[5] : 0;
                }
                line.clear();
                if (verb == "USER") {
                    send("331 password\r\n");
                } else if (verb == "PASV" && !m_script.passiveReply.empty()) {
                    // No data listener is opened here; the scripted text is all the client gets.
                    send(m_script.passiveReply);
                } else if (verb == "PASV") {
                    // Must listen before the reply is sent, because the client may connect as soon
                    // as it has read the port.
                    data = TcpListen(MakeInAddr("127.0.0.1"), 0, 4);
                    const std::uint16_t port = data->LocalPort();
                    send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + ","
                         + std::to_string(port & 255) + ")\r\n");
                } else if (verb == "SIZE") {
                    // A random figure, unrelated to the number of bytes RETR sends.
                    send("213 " + std::to_string(m_random() % 100000) + "\r\n");
                } else if (verb == "RETR") {
                    send("150 here it comes\r\n");
                    // An active port takes precedence over a passive listener. Without either
                    // there is no data connection, yet the 226 below is still sent.
                    auto d = activePort ? ConnectToClient(std::uint16_t(activePort))
                                        : data ? data->Accept(2000) : nullptr;
                    if (d) {
                        const std::string bytes = m_script.mangle ? std::string(m_random() % 3000, 'd') : kPayload;
                        d->Write(bytes.data(), int(bytes.size()), 1000);
                    }
                    send("226 done\r\n");
                } else if (verb == "QUIT" || verb == "ABOR") {
                    break;
                } else {
                    // Also answers PORT, whose address was taken above before the line was
                    // cleared.
                    send("200 ok\r\n");
                }
            }
        }
    }

    const Script m_script;
    std::mt19937 m_random;
    std::unique_ptr<CSocket> m_control;
    std::thread m_thread;
};

TEST_F(FtpClient, DataConnectionOnlyWithTheServer)
{
    const fs::path local = m_dir / "f";
    // a passive reply naming a field above 255
    {
        ScriptedFtpServer::Script script;
        script.passiveReply = "227 Entering Passive Mode (127,0,0,1,300,1)\r\n";
        ScriptedFtpServer server(script);
        SetFtpControlPort(server.Port());
        EXPECT_EQ(FtpDownloadFile(nullptr, "ftp://127.0.0.1/f", local.string()), FTP_BAD_PASSIVE_REPLY);
    }
    // active mode: a stranger on the data port is turned away, the server's data is taken
    {
        ScriptedFtpServer::Script script;
        // Refusing PASV makes the client fall back to active mode, the only case where it listens
        // and a stranger can reach it.
        script.passiveReply = "502 no passive\r\n";
        script.strangerFirst = true;
        ScriptedFtpServer server(script);
        SetFtpControlPort(server.Port());
        EXPECT_EQ(FtpDownloadFile(nullptr, "ftp://127.0.0.1/f", local.string()), 0);
        EXPECT_EQ(ReadFile(local), ScriptedFtpServer::kPayload);
    }
}

TEST_F(FtpClient, AMultiLineReplyEndsOnlyAtItsCodeAndABlank)
{
    // each inner line would put the session out of step if it ended the greeting
    ScriptedFtpServer::Script script;
    // The inner lines each miss in one way: another code, the right code with a hyphen, and the
    // right code followed by a digit.
    script.greeting = "220-Welcome\r\n331 not the end\r\n220-still going\r\n2200 nor this\r\n220 ready\r\n";
    ScriptedFtpServer server(script);
    SetFtpControlPort(server.Port());
    const fs::path local = m_dir / "f";
    EXPECT_EQ(FtpDownloadFile(nullptr, "ftp://127.0.0.1/f", local.string()), 0);
    EXPECT_EQ(ReadFile(local), ScriptedFtpServer::kPayload);
}

TEST_F(FtpClient, MangledRepliesEndEverySessionQuickly)
{
    ScriptedFtpServer::Script script;
    script.mangle = true;
    // A fixed seed gives the same series of draws on each run.
    script.seed = 1234;
    ScriptedFtpServer server(script);
    SetFtpControlPort(server.Port());
    const auto t0 = Clock::now();
    for (int i = 0; i < 300; ++i) {
        const int rc = FtpDownloadFile(nullptr, "ftp://127.0.0.1/f", (m_dir / "f").string());
        // Any outcome is accepted, success or a negative error code, but never a positive value.
        EXPECT_LE(rc, 0);
    }
    // Allows 200 ms per session on average, so a client that sat out a long timeout on damaged
    // replies would fail.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
}

} // namespace
