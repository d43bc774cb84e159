#include "magnetometers/KT52Relay.h"

#include "devices/SerialDevice.h"
#include "devices/links/Connection.h"
#include "instruments/configurable/PcreDynWrapper.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kPatterns[2] = {"<A HREF=\"MAS", "<A HREF=\"JVQ"};
constexpr const char* kReplacements[2] = {"<A HREF=\"/MAS", "<A HREF=\"/JVQ"};
constexpr std::size_t kPatternLength = 12;

// The link calls its tap under its tap lock, so clearing the tap waits for a
// block being handed over and the relay is never reached after Stop.
void RelayTap(void* user, const char* bytes, int count)
{
    static_cast<CKT52Relay*>(user)->TakeBlock(bytes, count);
}

bool IsLoopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

// Appends to a conversation unless that would pass its cap.
void AppendCapped(std::string& text, const std::string& block, const char* name)
{
    if (text.size() + block.size() > CKT52Relay::kMaxConversation) {
        Trace("%s size error\n", name);
        return;
    }
    text += block;
}

// The submitted value of the input the row names: nothing when the row or
// the value is not there.
bool SubmittedValue(const std::string& fromMag, const std::string& toMag, const char* row, std::string& value)
{
    std::string error;
    int at = 0;
    RegExpCode* rowCode = RegExpCompile(row, 0, &error, &at);
    std::string name;
    const bool named = rowCode && RegExpSearchGroup(rowCode, fromMag, 1, name) == 1;
    RegExpFree(rowCode);
    if (!named || toMag.find(name) == std::string::npos)
        return false;
    // The name is an 'X' and five letters or digits: nothing to escape.
    RegExpCode* valueCode = RegExpCompile((name + "=(?:\\+|\\ )*([^&]+)").c_str(), 0, &error, &at);
    const bool found = valueCode && RegExpSearchGroup(valueCode, toMag, 1, value) == 1;
    RegExpFree(valueCode);
    return found;
}

double LeadingDouble(const std::string& text)
{
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && (*b == ' ' || *b == '+'))
        ++b;
    if (std::from_chars(b, e, v).ec != std::errc())
        return 0;
    return v;
}

long long LeadingInteger(const std::string& text)
{
    long long v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && (*b == ' ' || *b == '+'))
        ++b;
    if (std::from_chars(b, e, v).ec != std::errc())
        return 0;
    return v;
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

} // namespace

// --- link rewriting

std::string CKT52LinkRewriter::Rewrite(const char* bytes, int count)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)) + m_pending.size() + 16);
    for (int i = 0; i < count; ++i) {
        const char c = bytes[i];
        const std::size_t k = m_pending.size();
        bool continues = false;
        for (const char* p : kPatterns)
            if (std::memcmp(p, m_pending.data(), k) == 0 && p[k] == c)
                continues = true;
        if (!continues) {
            out += m_pending;
            out += c;
            m_pending.clear();
            continue;
        }
        m_pending += c;
        if (m_pending.size() == kPatternLength) {
            out += m_pending == kPatterns[0] ? kReplacements[0] : kReplacements[1];
            m_pending.clear();
        }
    }
    return out;
}

std::string CKT52LinkRewriter::Flush()
{
    std::string out;
    out.swap(m_pending);
    return out;
}

// --- replies

namespace {

constexpr char kReplyStart[] = "HTTP/";
constexpr std::size_t kReplyStartLength = sizeof kReplyStart - 1;

bool SameNoCase(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One Content-Length line of a head: the line with its line end, and its
// value. A line ends in LF, with or without a CR before it, as a browser
// reads it; the name is matched in any case and with white space before its
// colon, which some browsers skip and some do not.
struct LengthLine
{
    std::size_t lineAt, lineEnd;
    std::size_t nameEnd, colon; // white space between them goes before forwarding
    std::size_t valueAt, valueEnd;
    bool number; // a plain decimal number that fits, and the line holds nothing else
    std::size_t value;
};

constexpr char kLengthName[] = "Content-Length";
constexpr std::size_t kLengthNameLength = sizeof kLengthName - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a line starting at `line` names a length: its name, then white
// space or the colon. Such a line that holds no usable length still counts,
// so that no browser takes a length from it that the relay did not mend.
bool NamesLength(const char* line, std::size_t size)
{
    return size > kLengthNameLength && SameNoCase(line, kLengthName, kLengthNameLength) &&
           (line[kLengthNameLength] == ':' || IsBlank(line[kLengthNameLength]));
}

// The head's Content-Length lines; the head ends with its blank line, so every
// line in it has its LF.
std::vector<LengthLine> FindContentLengths(const std::string& head)
{
    std::vector<LengthLine> lines;
    // The status line names no field.
    for (std::size_t at = head.find('\n'); at != std::string::npos && at + 1 < head.size();) {
        const std::size_t lineAt = at + 1;
        const std::size_t lf = head.find('\n', lineAt);
        if (lf == std::string::npos)
            break;
        at = lf;
        const std::size_t contentEnd = lf > lineAt && head[lf - 1] == '\r' ? lf - 1 : lf;
        if (!NamesLength(head.data() + lineAt, contentEnd - lineAt))
            continue;
        LengthLine l{lineAt, lf + 1, lineAt + kLengthNameLength, lineAt + kLengthNameLength, 0, 0, false, 0};
        while (l.colon < contentEnd && IsBlank(head[l.colon]))
            ++l.colon;
        l.valueAt = l.colon + 1;
        while (l.valueAt < contentEnd && IsBlank(head[l.valueAt]))
            ++l.valueAt;
        l.valueEnd = l.valueAt;
        while (l.valueEnd < contentEnd && head[l.valueEnd] >= '0' && head[l.valueEnd] <= '9')
            ++l.valueEnd;
        std::size_t tail = l.valueEnd;
        while (tail < contentEnd && IsBlank(head[tail]))
            ++tail;
        l.number = head[l.colon] == ':' && l.valueEnd > l.valueAt && tail == contentEnd &&
                   std::from_chars(head.data() + l.valueAt, head.data() + l.valueEnd, l.value).ec == std::errc();
        lines.push_back(l);
    }
    return lines;
}

// Whether the head ends with the byte just added: a blank line after a line end.
bool HeadEnded(const std::string& head)
{
    const std::size_t n = head.size();
    return n >= 2 && head[n - 1] == '\n' &&
           (head[n - 2] == '\n' || (n >= 3 && head[n - 2] == '\r' && head[n - 3] == '\n'));
}

// The head with the text at each range replaced by `with`.
std::string Splice(const std::string& head, const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                   const std::string& with)
{
    std::string out;
    std::size_t from = 0;
    for (const auto& [at, end] : ranges) {
        out.append(head, from, at - from);
        out += with;
        from = end;
    }
    out.append(head, from, std::string::npos);
    return out;
}

} // namespace

void CKT52ReplyFramer::Reset()
{
    m_state = State::Between;
    m_head.clear();
    m_body.clear();
    m_bodyLength = 0;
    m_lengths.clear();
    m_line = Line::Deciding;
    m_skipMatched = 0;
    m_rewriter.Reset();
}

void CKT52ReplyFramer::NewConnection()
{
    // The instrument answers the new browser's request after what it was still
    // sending for the old one; nothing before that answer is the new browser's.
    Reset();
    m_state = State::Skip;
}

void CKT52ReplyFramer::LongHeadByte(char c, std::string& out)
{
    switch (m_line) {
    case Line::Deciding:
        // Only a line's start is held, until it shows whether it states a length.
        m_head += c;
        if (c == '\n') {
            out += m_head;
            const bool blank = m_head == "\r\n" || m_head == "\n";
            m_head.clear();
            if (blank)
                m_state = State::Stream;
        } else if (m_head.size() == kLengthNameLength + 1) {
            m_line = NamesLength(m_head.data(), m_head.size()) ? Line::Drop : Line::Pass;
            if (m_line == Line::Pass)
                out += m_head;
            m_head.clear();
        }
        break;
    case Line::Pass:
        out += c;
        if (c == '\n')
            m_line = Line::Deciding;
        break;
    case Line::Drop:
        if (c == '\n')
            m_line = Line::Deciding;
        break;
    }
}

void CKT52ReplyFramer::EndHead(std::string& out)
{
    std::vector<LengthLine> lines = FindContentLengths(m_head);
    const bool usable = !lines.empty() && std::all_of(lines.begin(), lines.end(), [&](const LengthLine& l) {
        return l.number && l.value == lines.front().value && l.value <= kMaxBody;
    });
    if (usable) {
        // White space before a length's colon goes, as a proxy's must: a
        // browser either skips it or takes the line for no length at all.
        std::vector<std::pair<std::size_t, std::size_t>> spaces;
        for (const LengthLine& l : lines)
            if (l.colon > l.nameEnd)
                spaces.emplace_back(l.nameEnd, l.colon);
        if (!spaces.empty()) {
            m_head = Splice(m_head, spaces, "");
            lines = FindContentLengths(m_head);
        }
        m_lengths.clear();
        for (const LengthLine& l : lines)
            m_lengths.emplace_back(l.valueAt, l.valueEnd);
        m_bodyLength = lines.front().value;
        m_body.clear();
        m_state = State::Body;
        return;
    }
    // No length to mend: the browser reads the reply until it ends, and a
    // stated length would no longer fit the rewritten body.
    std::vector<std::pair<std::size_t, std::size_t>> whole;
    for (const LengthLine& l : lines)
        whole.emplace_back(l.lineAt, l.lineEnd);
    out += Splice(m_head, whole, "");
    m_head.clear();
    m_state = State::Stream;
}

void CKT52ReplyFramer::SendReply(std::string& out, int& replies)
{
    CKT52LinkRewriter pages;
    std::string body = pages.Rewrite(m_body.data(), static_cast<int>(m_body.size()));
    body += pages.Flush();
    out += Splice(m_head, m_lengths, std::to_string(body.size()));
    out += body;
    m_head.clear();
    m_body.clear();
    m_lengths.clear();
    m_state = State::Between;
    ++replies;
}

std::string CKT52ReplyFramer::Take(const char* bytes, int count, int& replies)
{
    std::string out;
    int i = 0;
    while (i < count) {
        switch (m_state) {
        case State::Between:
        case State::Head: {
            const char c = bytes[i++];
            m_head += c;
            if (m_head.size() <= kReplyStartLength && m_head.back() != kReplyStart[m_head.size() - 1]) {
                out += m_rewriter.Rewrite(m_head.data(), static_cast<int>(m_head.size()));
                m_head.clear();
                m_state = State::Between;
                break;
            }
            if (m_head.size() == kReplyStartLength)
                out += m_rewriter.Flush(); // a reply starts: nothing before it waits for more
            m_state = State::Head;
            if (HeadEnded(m_head)) {
                EndHead(out);
            } else if (m_head.size() > kMaxHead) {
                // Too long to hold: it goes out as it comes, without the
                // lengths that the rewritten body would no longer match.
                std::string held;
                held.swap(m_head);
                m_state = State::LongHead;
                m_line = Line::Deciding;
                // It holds no blank line, or it would have ended.
                for (char h : held)
                    LongHeadByte(h, out);
            }
            break;
        }
        case State::LongHead:
            while (i < count && m_state == State::LongHead)
                LongHeadByte(bytes[i++], out);
            break;
        case State::Skip: {
            const char c = bytes[i++];
            m_skipMatched = c == kReplyStart[m_skipMatched] ? m_skipMatched + 1 : std::size_t(c == kReplyStart[0]);
            if (m_skipMatched == kReplyStartLength) {
                m_head.assign(kReplyStart, kReplyStartLength);
                m_skipMatched = 0;
                m_state = State::Head;
            }
            break;
        }
        case State::Body: {
            const std::size_t take = std::min(m_bodyLength - m_body.size(), static_cast<std::size_t>(count - i));
            m_body.append(bytes + i, take);
            i += static_cast<int>(take);
            break;
        }
        case State::Stream:
            out += m_rewriter.Rewrite(bytes + i, count - i);
            i = count;
            break;
        }
        if (m_state == State::Body && m_body.size() == m_bodyLength)
            SendReply(out, replies);
    }
    return out;
}

std::string CKT52ReplyFramer::EndShort(int& replies)
{
    std::string out;
    if (m_state == State::Body) {
        SendReply(out, replies);
    } else if (m_state == State::Head && m_head.size() < kReplyStartLength) {
        // Text that only looked like the start of a reply.
        out += m_rewriter.Rewrite(m_head.data(), static_cast<int>(m_head.size()));
        out += m_rewriter.Flush();
        Reset();
    } else if (m_state == State::Head || m_state == State::LongHead) {
        // A head without its end tells the browser nothing true: the reply ends
        // empty, or with what of a long head went out already.
        Trace("K-T52 relay: a reply head stopped short\n");
        Reset();
        ++replies;
    } else if (m_state == State::Stream) {
        // A reply without a length ends here: the browser's connection may close.
        out += m_rewriter.Flush();
        Reset();
        ++replies;
    }
    return out;
}

// --- the submitted form

void KT52CheckSubmittedForm(const std::string& fromMag, const std::string& toMag, KT52WebSettings& s)
{
    static const char* const rows[6] = {
        "<TR><TD ALIGN=\"RIGHT\">Main RS-232 Baud Rate<TD><INPUT TYPE=TEXT NAME=\"(X[a-zA-Z0-9]{5})\"",
        "<TR><TD ALIGN=\"RIGHT\">Cycle time in seconds<TD><INPUT TYPE=TEXT NAME=\"(X[a-zA-Z0-9]{5})\"",
        "<TR><TD ALIGN=\"RIGHT\">Fid. number display position \\(0=none,1=first,2=second..etc\\)<TD><INPUT "
        "TYPE=TEXT NAME=\"(X[a-zA-Z0-9]{5})\"",
        "<TR><TD ALIGN=\"RIGHT\">Fid. number display format<TD><INPUT TYPE=TEXT NAME=\"(X[a-zA-Z0-9]{5})\"",
        "<TR><TD ALIGN=\"RIGHT\">Include a CheckSum in the data<TD><SELECT  NAME=\"(X[a-zA-Z0-9]{5})\"",
        "<TR><TD ALIGN=\"RIGHT\">Character to put before the checksum for ASCII data<TD><INPUT TYPE=TEXT "
        "NAME=\"(X[a-zA-Z0-9]{5})\"",
    };
    std::string value;
    if (SubmittedValue(fromMag, toMag, rows[0], value)) {
        const long long rate = LeadingInteger(value);
        const int index = rate > 0 && rate <= INT32_MAX ? FindBaudIndex(static_cast<int>(rate)) : -1;
        if (index < 0)
            AfxMessageBox("Wrong main baud rate for K-T52:" + value + " Please correct.", MB_ICONEXCLAMATION);
        else
            s.baudIndex = index;
    }
    if (SubmittedValue(fromMag, toMag, rows[1], value)) {
        // Rounded: 2.01 s is 2010 ms although 2.01 x 1000 falls just short of it.
        const double ms = std::round(LeadingDouble(value) * 1000.0);
        if (!(ms >= 1))
            AfxMessageBox("Wrong sample rate for K-T52:" + value + " Please correct.", MB_ICONEXCLAMATION);
        else
            s.sampleRate = static_cast<int>(std::min(ms, 2.0e9));
    }
    if (SubmittedValue(fromMag, toMag, rows[2], value) && s.fiducialCheck && LeadingInteger(value) < 1) {
        AfxMessageBox("No fiducial field is defined but fiducial check is requested.\n Disabling fiducial check. "
                      "Please correct",
                      MB_ICONEXCLAMATION);
        s.fiducialCheck = 0;
    }
    if (SubmittedValue(fromMag, toMag, rows[3], value)) {
        const int positions = CountOf(value, "%23");
        if (positions > 0) {
            s.fiducialPositions = positions;
        } else if (s.fiducialCheck) {
            AfxMessageBox("No fiducial format is defined but fiducial check is requested.\n Disabling fiducial "
                          "check. Please correct",
                          MB_ICONEXCLAMATION);
            s.fiducialCheck = 0;
        } else {
            s.fiducialPositions = 0;
        }
    }
    if (SubmittedValue(fromMag, toMag, rows[4], value) && s.fiducialCheck && value != "Yes") {
        AfxMessageBox("No check sum is defined but check is requested.\n Disabling checksums & fiducial check. "
                      "Please correct",
                      MB_ICONEXCLAMATION);
        s.fiducialCheck = 0;
    }
    if (SubmittedValue(fromMag, toMag, rows[5], value) && s.fiducialCheck && value != "*") {
        AfxMessageBox("Check sum  separator is not \"*\". Disabling checksums & fiducial check. Please correct",
                      MB_ICONEXCLAMATION);
        s.fiducialCheck = 0;
    }
}

// --- the relay

CKT52Relay::CKT52Relay() = default;

CKT52Relay::~CKT52Relay() { Stop(); }

bool CKT52Relay::Start(CConnection* link, std::uint16_t port, SocketError* error)
{
    Stop();
    Trace("CKT52WebConfig::StartAccept\n");
    // Loopback only: the instrument must not be reachable from the network.
    m_listener = TcpListen(MakeInAddr("127.0.0.1"), port, 5, error);
    Trace("END CKT52WebConfig::StartAccept\n");
    if (!m_listener)
        return false;
    m_link = link;
    m_stop.store(false);
    m_framer.Reset();
    {
        std::lock_guard lock(m_queueLock);
        m_queue.clear();
        m_queued = 0;
    }
    m_thread = std::thread([this] { Run(); });
    if (m_link) {
        m_link->SetRawTap(this, RelayTap);
        m_tapped = true;
    }
    return true;
}

void CKT52Relay::Stop()
{
    if (m_tapped) {
        m_link->SetRawTap(nullptr, nullptr);
        m_tapped = false;
    }
    m_stop.store(true);
    if (m_listener)
        m_listener->Wake();
    if (m_thread.joinable())
        m_thread.join();
    m_listener.reset();
}

std::uint16_t CKT52Relay::GetPort() const { return m_listener ? m_listener->LocalPort() : 0; }

std::string CKT52Relay::GetListenAddress() const
{
    if (!m_listener)
        return {};
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(m_listener->Handle(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

std::string CKT52Relay::GetFromMag() const
{
    std::lock_guard lock(m_textLock);
    return m_fromMag;
}

std::string CKT52Relay::GetToMag() const
{
    std::lock_guard lock(m_textLock);
    return m_toMag;
}

void CKT52Relay::StartRecording()
{
    std::lock_guard lock(m_textLock);
    m_answer.clear();
    m_recording.store(true);
}

std::string CKT52Relay::GetRecordedAnswer() const
{
    std::lock_guard lock(m_textLock);
    return m_answer;
}

void CKT52Relay::ClearRecordedAnswer()
{
    std::lock_guard lock(m_textLock);
    m_answer.clear();
}

void CKT52Relay::TakeBlock(const char* bytes, int count)
{
    if (!bytes || count <= 0 || m_stop.load())
        return;
    std::lock_guard lock(m_queueLock);
    if (m_queued + static_cast<std::size_t>(count) > kMaxQueued)
        return;
    m_queue.emplace_back(bytes, static_cast<std::size_t>(count));
    m_queued += static_cast<std::size_t>(count);
}

int CKT52Relay::Relay(CSocket* browser, bool& came)
{
    std::deque<std::string> blocks;
    {
        std::lock_guard lock(m_queueLock);
        blocks.swap(m_queue);
        m_queued = 0;
    }
    came = !blocks.empty();
    if (blocks.empty())
        return 0;
    int replies = 0;
    for (const std::string& b : blocks) {
        m_received.fetch_add(static_cast<long long>(b.size()));
        {
            std::lock_guard lock(m_textLock);
            if (m_recording.load())
                AppendCapped(m_answer, b, "recorded answer");
            AppendCapped(m_fromMag, b, "m_sFromMag");
        }
        const std::string out = m_framer.Take(b.data(), static_cast<int>(b.size()), replies);
        if (browser && !out.empty())
            browser->Write(out.data(), static_cast<int>(out.size()), 1000);
    }
    if (m_notify)
        m_notify();
    return replies;
}

void CKT52Relay::Run()
{
    std::unique_ptr<CSocket> browser;
    char buffer[1024];
    auto lastCame = std::chrono::steady_clock::now();
    while (!m_stop.load()) {
        in_addr peer{};
        // A new browser connection replaces the previous one.
        if (auto next = m_listener->Accept(browser ? 0 : 20, &peer)) {
            if (!IsLoopback(peer)) {
                Trace("K-T52 relay: refused a peer that is not on this machine\n");
            } else {
                Trace("Connected To Server\n");
                browser = std::move(next);
                m_framer.NewConnection();
            }
        }
        if (browser) {
            const int n = browser->Read(buffer, sizeof buffer, 20);
            if (n > 0) {
                const std::string block(buffer, static_cast<std::size_t>(n));
                {
                    std::lock_guard lock(m_textLock);
                    AppendCapped(m_toMag, block, "m_sToMag");
                }
                if (m_link)
                    m_link->Write(buffer, n);
                m_sent.fetch_add(n);
                Trace("Received %s\n", block.c_str());
                if (m_notify)
                    m_notify();
            } else if (n < 0) {
                // The browser closed: wait for it to connect again.
                browser.reset();
            }
        }
        bool came = false;
        int replies = Relay(browser.get(), came);
        const auto now = std::chrono::steady_clock::now();
        if (came) {
            lastCame = now;
        } else if (m_framer.IsHolding() && now - lastCame >= std::chrono::milliseconds(kReplyQuietMs)) {
            // Bytes lost on the serial line: the reply will not get whole.
            const std::string out = m_framer.EndShort(replies);
            if (browser && !out.empty())
                browser->Write(out.data(), static_cast<int>(out.size()), 1000);
        }
        // The instrument answers one request per connection: a whole reply ends it.
        if (replies > 0 && browser) {
            browser->Close();
            browser.reset();
        }
    }
    if (browser)
        browser->Close();
}
