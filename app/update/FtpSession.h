#pragma once
// The version check's FTP client: anonymous login, a passive data connection
// with an active fallback, retrieval into a local file. One session serves one
// download on one thread; separate sessions may run on separate threads.
#include "FtpSocket.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int FTP_NO_CONNECTION_OBJECT = -801;
constexpr int FTP_MISSING_ARGUMENT = -802;
constexpr int FTP_BAD_URL_OR_CONNECTED = -803;
constexpr int FTP_NOT_LOGGED_IN_OR_BUSY = -804;
constexpr int FTP_UNEXPECTED_REPLY = -805;   // preliminary or intermediate reply
constexpr int FTP_NEGATIVE_REPLY = -806;     // code 4 or 5
constexpr int FTP_UNKNOWN_REPLY = -807;
constexpr int FTP_WRITE_FAILED = -808;
constexpr int FTP_FILE_EXISTS = -811;
constexpr int FTP_FILE_OPEN_FAILED = -812;
constexpr int FTP_CANCELLED = -813;
constexpr int FTP_BAD_PASSIVE_REPLY = -814;

// Bytes so far and the total size (0 when the server did not say); a non-zero
// answer cancels the download.
using FtpProgressCallback = int (*)(void* context, long long bytesSoFar, long long totalSize);

class FtpSession
{
public:
    enum State { LoggedIn = 0, TransferRunning = 1, NotConnected = 2 };

    FtpSession(std::string host, FtpWaitCallback wait, std::uint16_t controlPort = 21);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    int Connect();
    // type 1 binary, else ASCII; offset > 0 resumes with REST.
    int Download(const std::string& path, const std::string& localFile, int type, long long offset, int overwrite,
                 FtpProgressCallback progress = nullptr, void* context = nullptr);
    // The same into a file the caller has open, from its start.
    int DownloadTo(const std::string& path, std::FILE* file, int type, FtpProgressCallback progress = nullptr,
                   void* context = nullptr);
    void Close();

    // Sends command on the control connection and reads its whole reply.
    int SendCommand(const std::string& command, std::string* reply = nullptr);
    // Reads one whole reply, waiting 0.3 s per try.
    int ReadReply(int tries, std::string* reply = nullptr);
    int OpenDataConnection();

    int GetState() const { return m_state; }
    bool IsPassive() const { return m_passive; }

private:
    struct LocalFile;
    int Retrieve(const std::string& path, int type, long long offset, LocalFile& local, FtpProgressCallback progress,
                 void* context);
    int ReadWholeReply(int tries, int tryTimeoutMs, std::string* reply);
    void CloseDataConnection(bool readReply);

    std::string m_host;
    std::uint16_t m_controlPort;
    FtpWaitCallback m_wait;
    State m_state = NotConnected;
    bool m_passive = false;
    std::unique_ptr<FtpSocket> m_control;
    std::unique_ptr<FtpSocket> m_data;
    std::string m_unread; // control bytes received beyond the last whole reply
};

// Downloads url ("ftp://host[:port]/path") into localPath in binary mode,
// overwriting it. The control connection goes to port 21 (see
// SetFtpControlPort). The session ends after about 200 wait steps of 100 ms
// or received blocks, or within one step once *cancel is set.
int FtpDownloadFile(void* context, const std::string& url, const std::string& localPath,
                    FtpProgressCallback progress = nullptr, const std::atomic<bool>* cancel = nullptr);

// Downloads url into an unnamed temporary file and appends its lines (line
// end and carriage returns removed) to lines; 0, or -1 when the temporary file
// cannot be made or the download fails.
int FtpReadTextFile(const std::string& url, std::vector<std::string>& lines,
                    const std::atomic<bool>* cancel = nullptr);

// Tests reach a server on an ephemeral port through this; the program never
// changes it from 21.
void SetFtpControlPort(std::uint16_t port);
