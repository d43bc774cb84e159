#pragma once
// The relay behind the T52's web configuration: a TCP listener on the
// loopback address whose browser connection is joined to the magnetometer's
// serial link. Pages coming from the instrument get their links rewritten so
// that they resolve against the listener and go out with the length of what
// is sent, the browser connection closing after each whole reply (a reply
// whose length is not stated, once the instrument has gone quiet); what the
// browser sends goes to the instrument as it is. Both conversations are kept for reading the submitted
// form afterwards.
//
// Threads: Start, Stop and the accessors run on the UI thread. The link's
// reader thread only calls the tap, which copies the block into a bounded
// queue under the queue lock and never waits for anything else. The relay
// thread alone owns the sockets; it reads the queue, writes to the browser
// and to the link, updates the texts under the text lock and the counters
// (atomic), and tells the UI through the notify callback, which must only
// post (it runs on the relay thread).
#include "platform/Socket.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CConnection;

// The device settings the web configuration may change.
struct KT52WebSettings
{
    int webPort = 10001;
    int useSystemBrowser = 0;
    int baudIndex = 12;
    int sampleRate = 100; // ms
    int fiducialCheck = 0;
    int fiducialPositions = 3;
};

// Rewrites the instrument's page links "<A HREF=\"MAS..." and "<A HREF=\"JVQ..."
// to absolute ones; a link split over several blocks is still found.
class CKT52LinkRewriter
{
public:
    void Reset() { m_pending.clear(); }
    // The block as it goes to the browser: at most one byte longer per link.
    std::string Rewrite(const char* bytes, int count);
    // The bytes held back as the start of a link that the data ended in.
    std::string Flush();

private:
    std::string m_pending;
};

// Cuts the instrument's bytes into HTTP replies for the browser. Rewriting
// the links lengthens a page, so a reply that states its Content-Length is
// held until its body is whole and goes out with the length of what is sent
// in every Content-Length line; the reply is then complete and the browser
// connection may end. Bytes outside a reply pass through rewritten. A reply
// whose lengths cannot be mended (none, not a number, lengths that differ, a
// head or body too long to hold) passes the same way without them, so no
// length the browser gets is false; the browser reads such a reply until its
// connection ends, which is when the instrument has gone quiet (EndShort).
class CKT52ReplyFramer
{
public:
    // Longest head and body held; a longer one passes through as it comes.
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr std::size_t kMaxBody = 1024 * 1024;

    void Reset();
    // A new browser connection gets only the replies that start after it: the
    // rest of an old reply, and anything else before the next reply, is dropped.
    void NewConnection();
    // What goes to the browser for the block; `replies` counts the replies it completes.
    std::string Take(const char* bytes, int count, int& replies);
    // True while a reply is unfinished: waiting for its head or body, or
    // passing through until the instrument goes quiet.
    bool IsHolding() const { return m_state != State::Between && m_state != State::Skip; }
    // The instrument has gone quiet: a body that stopped short goes out as far
    // as it came, with that length, and completes its reply; a head that
    // stopped short is dropped and ends its reply empty; a reply passing
    // through ends there.
    std::string EndShort(int& replies);

private:
    // LongHead: a head past kMaxHead going out line by line without its
    // Content-Length lines; Skip: dropping bytes until a reply starts.
    enum class State { Between, Head, LongHead, Body, Stream, Skip };
    enum class Line { Deciding, Pass, Drop };
    void EndHead(std::string& out);
    void SendReply(std::string& out, int& replies);
    void LongHeadByte(char c, std::string& out);

    State m_state = State::Between;
    std::string m_head;
    std::string m_body;
    std::size_t m_bodyLength = 0;
    std::vector<std::pair<std::size_t, std::size_t>> m_lengths; // each Content-Length value in m_head
    Line m_line = Line::Deciding;                               // the long head's current line
    std::size_t m_skipMatched = 0;                              // of a reply's start, while skipping
    CKT52LinkRewriter m_rewriter;
};

// Reads the settings submitted in the instrument's form out of the two
// conversations and applies them to s, telling the user of each value it
// cannot use.
void KT52CheckSubmittedForm(const std::string& fromMag, const std::string& toMag, KT52WebSettings& s);

class CKT52Relay
{
public:
    // Longest conversation kept per direction; more is traced and not kept.
    static constexpr std::size_t kMaxConversation = 8 * 1024 * 1024;
    // Instrument bytes waiting for the relay thread; more are dropped.
    static constexpr std::size_t kMaxQueued = 256 * 1024;
    // A reply still unfinished this long after the instrument's last byte
    // has stopped short.
    static constexpr int kReplyQuietMs = 2000;

    CKT52Relay();
    ~CKT52Relay();
    CKT52Relay(const CKT52Relay&) = delete;
    CKT52Relay& operator=(const CKT52Relay&) = delete;

    // Listens on 127.0.0.1:port and starts relaying link's bytes; false (and
    // nothing running) when the port cannot be listened on.
    bool Start(CConnection* link, std::uint16_t port, SocketError* error = nullptr);
    // Removes the tap, ends the relay thread and closes both sockets; safe to
    // call more than once.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    std::uint16_t GetPort() const;
    // The listener's address as the system reports it.
    std::string GetListenAddress() const;

    // Relay thread; called after counters or texts changed.
    std::function<void()> m_notify;

    long long GetBytesReceived() const { return m_received.load(); }
    long long GetBytesSent() const { return m_sent.load(); }
    std::string GetFromMag() const;
    std::string GetToMag() const;
    void StartRecording();
    void StopRecording() { m_recording.store(false); }
    std::string GetRecordedAnswer() const;
    void ClearRecordedAnswer();

    // Reader thread: queues a block from the instrument.
    void TakeBlock(const char* bytes, int count);

private:
    void Run();
    // The queued instrument bytes to the browser; the number of replies they
    // completed, and whether there were any.
    int Relay(CSocket* browser, bool& came);

    CConnection* m_link = nullptr;
    std::unique_ptr<CSocket> m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_tapped = false; // the relay is m_link's raw tap

    std::mutex m_queueLock;
    std::deque<std::string> m_queue;
    std::size_t m_queued = 0;

    mutable std::mutex m_textLock;
    std::string m_fromMag;
    std::string m_toMag;
    std::string m_answer;
    std::atomic<bool> m_recording{false};
    std::atomic<long long> m_received{0};
    std::atomic<long long> m_sent{0};
    CKT52ReplyFramer m_framer; // relay thread
};
