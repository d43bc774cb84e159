/*
 * Downloads files over anonymous FTP, either to a named local file or as lines of text. Each URL
 * call builds a session that logs in, opens a data connection, asks for the file, copies blocks
 * from the data socket to the local file and closes. Commands and replies share one control
 * connection, and bytes that arrive beyond the current reply wait in m_unread for the next read.
 * Connect must succeed before a transfer, and m_state admits one transfer at a time. Socket
 * errors, FTP errors and answers of the wait callback travel up as nonzero codes.
 */
#include "FtpSession.h"

#include "platform/Trace.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kAnonymousPassword[] = "-anon@pxvqkt.example";
constexpr int kBlockBytes = 1024;
// ReadReply waits in short tries of this length, so its caller sets the total; SendCommand makes a
// single try of kReplyWaitMs.
constexpr int kReplyTryMs = 300;
constexpr int kReplyWaitMs = 30000;
constexpr int kDataBlockWaitMs = 30000;
constexpr int kAcceptWaitMs = 30000;
constexpr int kWaitLimit = 200;
// a reply this long without its last line is not an FTP reply
constexpr size_t kMaxReplyBytes = 64 * 1024;

// Read once when a download starts, so a change affects later downloads and not a running one.
std::atomic<std::uint16_t> g_controlPort{21};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the first whole reply in text (with its last line end), 0 while
// it is incomplete. A multi-line reply "ddd-" ends at a line "ddd ".
size_t WholeReplyLength(const std::string& text)
{
    size_t end = text.find('\n');
    if (end == std::string::npos)
        return 0;
    const bool multi = text.size() >= 4 && IsDigit(text[0]) && IsDigit(text[1]) && IsDigit(text[2]) && text[3] == '-';
    if (!multi)
        return end + 1;
    for (;;) {
        const size_t start = end + 1;
        end = text.find('\n', start);
        if (end == std::string::npos)
            return 0;
        if (end - start >= 4 && text.compare(start, 3, text, 0, 3) == 0 && text[start + 3] == ' ')
            return end + 1;
    }
}

// Turns the first digit of a reply into 0 or an error, depending on the command. Transfer commands
// accept 1xx because the server announces the data before sending it, REST succeeds only with 3xx,
// and other commands, including an empty one, need 2xx. QUIT succeeds whatever the answer.
int ClassifyReply(const std::string& reply, const std::string& command)
{
    const char first = reply.empty() ? '\0' : reply[0];
    const std::string verb = command.substr(0, 4);
    if (verb == "QUIT")
        return 0;
    if (verb == "APPE" || verb == "LIST" || verb == "NLST" || verb == "REIN" || verb == "RETR" || verb == "STOR"
        || verb == "STOU") {
        if (first == '1' || first == '2')
            return 0;
        if (first == '3')
            return FTP_UNEXPECTED_REPLY;
    } else if (verb == "REST") {
        if (first == '3')
            return 0;
        if (first == '1' || first == '2')
            return FTP_UNEXPECTED_REPLY;
    } else {
        if (first == '2')
            return 0;
        if (first == '1' || first == '3')
            return FTP_UNEXPECTED_REPLY;
    }
    if (first == '4' || first == '5')
        return FTP_NEGATIVE_REPLY;
    return FTP_UNKNOWN_REPLY;
}

// Six numbers 0..255 after the reply code; only the port is taken.
int ParsePassivePort(const std::string& reply, std::uint16_t* port)
{
    // Starts behind the three-digit reply code, which would otherwise be read as the first number.
    size_t i = 3;
    while (i < reply.size() && !IsDigit(reply[i]))
        ++i;
    int field[6];
    for (int k = 0; k < 6; ++k) {
        if (k > 0) {
            if (i >= reply.size() || reply[i] != ',')
                return FTP_BAD_PASSIVE_REPLY;
            ++i;
        }
        int value = 0, digits = 0;
        // Stopping at four digits keeps value below 10000, so a long run of digits cannot overflow
        // before the range check.
        while (i < reply.size() && IsDigit(reply[i]) && digits < 4) {
            value = value * 10 + (reply[i++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255)
            return FTP_BAD_PASSIVE_REPLY;
        field[k] = value;
    }
    *port = std::uint16_t(field[4] * 256 + field[5]);
    return 0;
}

} // namespace

// The target of one transfer: either a path that Open() opens, or a stream handed in by the
// caller, which Close() flushes but leaves open.
struct FtpSession::LocalFile
{
    std::FILE* file = nullptr;
    bool owned = false;
    std::string path;       // opened by Retrieve when set
    long long offset = 0;
    bool binary = true;

    int Open()
    {
        if (file)
            return 0;
        if (offset > 0) {
            // Resuming needs the existing file with its contents kept; the "w+" modes below would
            // empty it.
            file = std::fopen(path.c_str(), binary ? "r+b" : "r+");
            if (file && fseeko(file, offset, SEEK_SET) != 0) {
                std::fclose(file);
                file = nullptr;
            }
        } else {
            file = std::fopen(path.c_str(), binary ? "w+b" : "w+");
        }
        owned = file != nullptr;
        return file ? 0 : FTP_FILE_OPEN_FAILED;
    }
    void Close()
    {
        if (owned && file)
            std::fclose(file);
        else if (file)
            std::fflush(file);
        file = nullptr;
        owned = false;
    }
};

FtpSession::FtpSession(std::string host, FtpWaitCallback wait, std::uint16_t controlPort)
    : m_host(std::move(host)), m_controlPort(controlPort), m_wait(std::move(wait))
{
}

FtpSession::~FtpSession() { Close(); }

// Takes exactly one reply off the front of m_unread, receiving more only while none is complete.
// Two replies arriving together are therefore handed out by two calls.
int FtpSession::ReadWholeReply(int tries, int tryTimeoutMs, std::string* reply)
{
    if (!m_control)
        return FTPSOCK_MISSING;
    char block[kBlockBytes];
    int made = 0;
    size_t length;
    while ((length = WholeReplyLength(m_unread)) == 0) {
        if (m_unread.size() > kMaxReplyBytes)
            return FTPSOCK_TOO_LONG;
        int n = 0;
        const int rc = m_control->Receive(block, sizeof block, tryTimeoutMs, &n, false);
        // Only timeouts use up tries; the last one allowed is returned as the error, while
        // received data leaves the count alone.
        if (rc == FTPSOCK_TIMEOUT && ++made < tries)
            continue;
        if (rc != 0 && rc != FTPSOCK_MORE_PENDING)
            return rc;
        m_unread.append(block, size_t(n));
        // Asked after each piece received; a nonzero answer ends the wait and becomes the result.
        if (m_wait)
            if (const int answer = m_wait())
                return answer;
    }
    const std::string text = m_unread.substr(0, length);
    m_unread.erase(0, length);
    if (reply)
        *reply = text;
    return 0;
}

// Reads a reply that no new command asked for, such as the greeting or the end of a transfer. Only
// 2xx counts as success.
int FtpSession::ReadReply(int tries, std::string* reply)
{
    std::string text;
    if (const int rc = ReadWholeReply(tries, kReplyTryMs, &text))
        return rc;
    if (reply)
        *reply = text;
    return ClassifyReply(text, "");
}

// The command must carry its own line end. The reply text is handed over even when its class is an
// error, but not when sending or receiving fails.
int FtpSession::SendCommand(const std::string& command, std::string* reply)
{
    if (!m_control)
        return FTPSOCK_MISSING;
    if (const int rc = m_control->Send(command))
        return rc;
    std::string text;
    if (const int rc = ReadWholeReply(1, kReplyWaitMs, &text))
        return rc;
    if (reply)
        *reply = text;
    return ClassifyReply(text, command);
}

// Drops the data socket first, then takes the reply the server may send about the ended transfer.
// That reply's result is ignored.
void FtpSession::CloseDataConnection(bool readReply)
{
    if (m_data) {
        m_data.reset();
        if (readReply)
            ReadReply(1);
    }
}

int FtpSession::Connect()
{
    if (m_host.empty())
        return FTP_MISSING_ARGUMENT;
    if (m_state != NotConnected)
        return FTP_BAD_URL_OR_CONNECTED;
    // Bytes left from an earlier connection would be taken for the new server's greeting.
    m_unread.clear();
    m_control = std::make_unique<FtpSocket>(m_host, m_controlPort, m_wait);
    int rc = m_control->ConnectToHost();
    if (rc == 0)
        rc = ReadReply(1);
    if (rc == 0) {
        // The result is ignored because a server normally answers USER with 331, which
        // ClassifyReply reports as unexpected; the answer to PASS decides the login.
        SendCommand("USER anonymous\r\n");
        rc = SendCommand(std::string("PASS ") + kAnonymousPassword + "\r\n");
    }
    if (rc == 0) {
        m_state = LoggedIn;
        return 0;
    }
    // m_state is still NotConnected here, so after this cleanup Connect may be called again.
    if (m_control->IsConnected())
        m_control->Send("QUIT\r\n");
    CloseDataConnection(true);
    m_control.reset();
    return rc;
}

// Tries passive mode first and falls back to a listening socket announced with PORT when PASV
// fails. m_passive tells Retrieve whether it still has to accept the server's connection.
int FtpSession::OpenDataConnection()
{
    std::string reply;
    int rc = SendCommand("PASV\r\n", &reply);
    in_addr server{};
    if (!m_control->PeerAddress(&server))
        return FTPSOCK_NOT_CONNECTED;
    if (rc == 0) {
        m_passive = true;
        std::uint16_t port = 0;
        rc = ParsePassivePort(reply, &port);
        if (rc == 0) {
            // the reply's own address is not trusted: the data comes from the server we talk to
            char dotted[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &server, dotted, sizeof dotted);
            m_data = std::make_unique<FtpSocket>(dotted, port, m_wait);
            rc = m_data->ConnectToHost();
        }
    } else {
        in_addr local{};
        m_data = std::make_unique<FtpSocket>("", 0, m_wait);
        rc = m_data->Listen();
        std::string address;
        if (rc == 0)
            rc = m_control->LocalAddress(&local) ? m_data->GetListenAddress(local, address) : FTPSOCK_NO_LOCAL_ADDRESS;
        if (rc == 0)
            rc = SendCommand("PORT " + address + "\r\n");
    }
    if (rc != 0) {
        m_data.reset();
        m_passive = false;
    }
    return rc;
}

// Refuses an existing file unless overwrite is set. A positive offset continues a file that must
// already exist, so resuming needs overwrite set too.
int FtpSession::Download(const std::string& path, const std::string& localFile, int type, long long offset,
                         int overwrite, FtpProgressCallback progress, void* context)
{
    if (path.empty() || localFile.empty())
        return FTP_MISSING_ARGUMENT;
    struct stat st{};
    if (!overwrite && ::stat(localFile.c_str(), &st) == 0)
        return FTP_FILE_EXISTS;
    LocalFile local;
    local.path = localFile;
    local.offset = offset;
    local.binary = type == 1;
    return Retrieve(path, type, offset, local, progress, context);
}

// The caller keeps ownership of the stream; data is written from its current position.
int FtpSession::DownloadTo(const std::string& path, std::FILE* file, int type, FtpProgressCallback progress,
                           void* context)
{
    if (path.empty() || !file)
        return FTP_MISSING_ARGUMENT;
    LocalFile local;
    local.file = file;
    return Retrieve(path, type, 0, local, progress, context);
}

// Runs one transfer in the order the protocol needs: data connection, type, size, optional
// restart, RETR, then the copy loop. Each step runs only while rc is 0.
int FtpSession::Retrieve(const std::string& path, int type, long long offset, LocalFile& local,
                         FtpProgressCallback progress, void* context)
{
    if (m_state != LoggedIn || !m_control)
        return FTP_NOT_LOGGED_IN_OR_BUSY;
    m_state = TransferRunning;
    long long total = 0;
    long long received = 0;
    int rc = OpenDataConnection();
    if (rc == 0)
        rc = SendCommand(std::string("TYPE ") + (type == 1 ? "I" : "A") + "\r\n");
    if (rc == 0) {
        std::string reply;
        // A server that refuses SIZE does not stop the download; total then stays 0 and progress
        // gets no known size. For "213 4096" the text after the code converts to 4096.
        if (SendCommand("SIZE " + path + "\r\n", &reply) == 0 && reply[0] == '2')
            total = std::atoll(reply.c_str() + 3);
    }
    // REST applies to the transfer command that follows it, so nothing may come between it and
    // RETR.
    if (rc == 0 && offset > 0)
        rc = SendCommand("REST " + std::to_string(offset) + "\r\n");
    if (rc == 0)
        rc = SendCommand("RETR " + path + "\r\n");
    // In active mode the server connects back only after it has RETR, so accepting earlier would
    // just wait.
    if (rc == 0 && !m_passive) {
        in_addr server{};
        rc = m_control->PeerAddress(&server) ? m_data->Accept(server, kAcceptWaitMs) : FTPSOCK_NOT_CONNECTED;
    }
    // Opened only after the server has accepted RETR, so a refused download does not empty an
    // existing file.
    if (rc == 0)
        rc = local.Open();
    char block[kBlockBytes];
    while (rc == 0) {
        int n = 0;
        const int got = m_data->Receive(block, sizeof block, kDataBlockWaitMs, &n);
        if (got == FTPSOCK_PEER_CLOSED)
            break; // the server ends the transfer by closing
        if (got != 0 && got != FTPSOCK_MORE_PENDING) {
            rc = got;
            break;
        }
        if (n > 0 && std::fwrite(block, 1, size_t(n), local.file) != size_t(n)) {
            rc = FTP_WRITE_FAILED;
            break;
        }
        received += n;
        // Called only while more data is pending, so the last block may go unreported.
        if (got == FTPSOCK_MORE_PENDING && progress && progress(context, received, total) != 0) {
            rc = FTP_CANCELLED;
            break;
        }
        if (m_wait)
            rc = m_wait();
    }
    // Buffered data can still fail to reach the disk, and local.Close() does not report that.
    if (rc == 0 && local.file && std::fflush(local.file) != 0)
        rc = FTP_WRITE_FAILED;
    if (rc != 0 && rc != FTP_CANCELLED && m_control->Send("QUIT\r\n") == 0)
        ReadReply(1);
    local.Close();
    // A cancelled transfer keeps its data connection and the TransferRunning state, so the session
    // takes no further transfer until Close().
    if (rc == FTP_CANCELLED)
        return rc;
    m_data.reset();
    // After a good transfer the closing reply gets up to 50 tries of 300 ms, 15 seconds in all.
    // Reading it here keeps it from being taken as the answer to the next command.
    ReadReply(rc == 0 ? 50 : 1);
    m_state = LoggedIn;
    m_passive = false;
    return rc;
}

void FtpSession::Close()
{
    // The answer is read before the line is closed: a server that finds its
    // answer refused may stop serving the next session.
    if (m_control && m_control->IsConnected() && m_control->Send("ABORT\r\n") == 0 && !m_data)
        ReadReply(1);
    CloseDataConnection(true);
    m_control.reset();
    m_state = NotConnected;
    m_passive = false;
}

void SetFtpControlPort(std::uint16_t port) { g_controlPort = port; }

namespace {

// Splits the URL, then connects, calls run and closes. After the scheme, "host:2121/pub/a.txt"
// gives host "host" and path "/pub/a.txt"; a port in the URL is skipped in favour of
// g_controlPort. Without a slash the path is "/".
int DownloadUrl(const std::string& url, const std::function<int(FtpSession&, const std::string& path)>& run,
                const std::atomic<bool>* cancel)
{
    if (url.size() < 9 || url.compare(0, 6, "ftp://") != 0)
        return FTP_BAD_URL_OR_CONNECTED;
    const std::string rest = url.substr(6);
    const size_t hostEnd = rest.find_first_of(":/");
    const std::string host = rest.substr(0, hostEnd);
    const size_t slash = rest.find('/');
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (cancel && cancel->load())
        return FTP_CANCELLED;
    int waits = 0;
    // Shared by the session and its sockets, so cancel is noticed during waits as well as between
    // blocks.
    FtpWaitCallback wait = [&waits, cancel]() {
        if (cancel && cancel->load())
            return FTP_CANCELLED;
        return ++waits > kWaitLimit ? FTP_CANCELLED : 0;
    };
    FtpSession session(host, wait, g_controlPort.load());
    int rc = session.Connect();
    if (rc == 0)
        rc = run(session, path);
    session.Close();
    return rc;
}

} // namespace

// Always binary, from the start of the file, replacing an existing local file. context is passed
// back to progress unchanged.
int FtpDownloadFile(void* context, const std::string& url, const std::string& localPath, FtpProgressCallback progress,
                    const std::atomic<bool>* cancel)
{
    return DownloadUrl(
        url,
        [&](FtpSession& s, const std::string& path) { return s.Download(path, localPath, 1, 0, 1, progress, context); },
        cancel);
}

// Downloads into a temporary file and splits it afterwards, so a failed download adds nothing to
// lines. Earlier entries in lines are kept, and every failure returns -1.
int FtpReadTextFile(const std::string& url, std::vector<std::string>& lines, const std::atomic<bool>* cancel)
{
    std::error_code ec;
    std::string name = (std::filesystem::temp_directory_path(ec) / "FTPFILEXXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return -1;
    // nobody can reach the file by name while it is in use
    ::unlink(name.c_str());
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
        ::close(fd);
        // fdopen takes over the descriptor only when it succeeds, hence the separate close above.
        return -1;
    }
    const int rc = DownloadUrl(
        url, [&](FtpSession& s, const std::string& path) { return s.DownloadTo(path, file, 1); }, cancel);
    if (rc != 0) {
        Trace("FTP: %s: error %d\n", url.c_str(), rc);
        std::fclose(file);
        return -1;
    }
    // The download left the position at the end of the data.
    std::rewind(file);
    std::string line;
    int c;
    // Set while characters have been read since the last line end, so "a\r\nb" gives "a" and "b",
    // "a\n" gives only "a", and an empty file gives no lines.
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            any = false;
        } else if (c != '\r') {
            line.push_back(char(c));
        }
    }
    if (any)
        lines.push_back(line);
    std::fclose(file);
    return 0;
}
