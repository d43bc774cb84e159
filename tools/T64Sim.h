/*
 * Plays the instrument's side of a serial conversation on a descriptor the caller supplies. One
 * loop alternates between reading bytes and sending a data line when the cycle is due. Each
 * received byte passes through a handler chosen by the current mode, which changes the shared
 * state and returns the text to send back. Values accepted in the menu take effect at once, so the
 * next data line already shows them. That state sits behind one mutex, which lets other threads
 * copy it while the loop runs.
 */
#pragma once
// A T64 marine magnetometer on the master side of a pseudo-terminal: data
// lines at its cycle rate with the command being typed echoed at their head,
// and its text menu (Q, D listing, F display format, P service parameters
// behind a password, S save, R run) with prompts edited by backspace.
//
// Scripts for what can go wrong: Silent sends nothing, DataOnly keeps sending
// and never reads (a one-way cable), WrongEcho garbles the echo, Duplex
// echoes every received byte at once as well.
//
// Threads: Run (or the thread of Start) owns the conversation; the queries
// take the state lock and may run on any thread.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The descriptor is used but not closed here, so the caller must keep it open until the loop has
// ended.
class CT64Sim
{
public:
    // Chosen at construction and constant afterwards, so it is read without the lock.
    enum Script
    {
        Normal,
        Silent,
        DataOnly,
        WrongEcho,
        Duplex
    };
    // Decides what the next received byte means. Data lines go out in Running and pause in the
    // other modes, and Password and Prompting share one line editor.
    enum Mode
    {
        Running,
        Menu,
        Prompting,
        Password,
        RunQuestion,
        SaveQuestion
    };
    struct Item
    {
        std::string name;
        // Place on the data line, counted from 1; 0 hides the item.
        int position = 0;
    };

    // The instrument's settings that the menus change.
    struct State
    {
        Mode mode = Running;
        // In tenths of a second: 10 is one line a second before the time scale.
        int cycleTenths = 10;
        // The whole command as typed, including its leading T.
        std::string tuning = "T500";
        // One set of depth coefficients for all sensors. A biasSign of 0 adds the bias, any other
        // value subtracts it.
        int scale = 1, biasSign = 0, bias = 0, decimals = 0;
        std::string depthFormat = "###.##";
        // Becomes 1 once a save is confirmed and is not reset after that.
        int saved = 0;
        std::vector<std::vector<Item>> sensors;
        std::vector<std::string> commands; // executed in running mode
    };

    // A timeScale below 1 speeds up the data lines: 0.1 turns the default one-second cycle into
    // 100 ms. A depthPosition of 0 leaves depth off the line until the display menu gives it a
    // place.
    CT64Sim(int fd, Script script = Normal, int sensors = 1, int depthPosition = 0, double timeScale = 1.0)
        : m_fd(fd), m_script(script), m_timeScale(timeScale)
    {
        for (int s = 0; s < std::max(1, sensors); ++s)
            m_state.sensors.push_back({{"field", 1}, {"signal", 2}, {"depth", depthPosition}, {"alt", 0}});
        // Raw, so the terminal never echoes the instrument's own lines back
        // to it, and never blocking: lines nobody reads are dropped.
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~CT64Sim() { Stop(); }

    // The flag is cleared before the thread exists, so the new loop cannot see an old stop. Call
    // Stop before starting again, because assigning over a joinable std::thread terminates the
    // program.
    void Start()
    {
        m_stop = false;
        m_thread = std::thread([this] { Run(m_stop); });
    }
    // Ends only a loop begun by Start; a direct caller of Run stops it through the flag it passed.
    // The joinable test makes a second call, or one without Start, harmless, which the destructor
    // relies on.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Returns a copy, so the caller can examine it without holding up the conversation.
    State GetState()
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    // The raw depth count the sensor measures now.
    void SetRawDepth(double raw) { m_rawDepth = raw; }

    void Run(const std::atomic<bool>& stop)
    {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            if (m_script != DataOnly && m_script != Silent) {
                pollfd p{m_fd, POLLIN, 0};
                // The 2 ms limit keeps the loop returning to the stop flag and the cycle time even
                // when no bytes arrive.
                if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
                    char buf[256];
                    const ssize_t got = ::read(m_fd, buf, sizeof buf);
                    for (ssize_t i = 0; i < got; ++i)
                        Receive(buf[i]);
                } else if (p.revents) {
                    // No terminal on the other side yet: poll would not wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (m_script == Silent)
                continue;
            const auto now = std::chrono::steady_clock::now();
            if (now < next)
                continue;
            std::string line;
            {
                std::lock_guard lock(m_mutex);
                if (m_state.mode == Running || m_script == DataOnly)
                    line = DataLineLocked();
                // Counted from now rather than from the previous due time, so a delayed pass does
                // not cause a burst of lines. Ten tenths at scale 1.0 give 1,000,000 microseconds.
                // The time also advances in the menu, where the line stays empty and nothing is
                // written.
                next = now + std::chrono::microseconds(
                                 static_cast<long long>(m_state.cycleTenths * 100000.0 * m_timeScale));
            }
            Send(line);
        }
    }

private:
    // Runs without the lock. A short write is continued from where it stopped.
    void Send(const std::string& s)
    {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(m_fd, s.data() + done, s.size() - done);
            if (n <= 0)
                return; // full or gone: the line is lost, as on a cable
            done += static_cast<std::size_t>(n);
        }
    }

    // With "C5" typed but not yet entered, the first default line is "C5= 50000.199 121"; under
    // WrongEcho its head becomes "C?".
    std::string DataLineLocked()
    {
        ++m_count;
        std::string head = m_commandLine;
        if (m_script == WrongEcho && !head.empty())
            head.back() = '?';
        std::string line = head + "=";
        for (std::size_t s = 0; s < m_state.sensors.size(); ++s) {
            std::vector<Item> shown;
            for (const Item& item : m_state.sensors[s])
                if (item.position > 0)
                    shown.push_back(item);
            // Positions are tried from 1 up to the number of visible items, so a position above
            // that number prints nothing. Items sharing a position all print, in their stored
            // order.
            for (int p = 1; p <= static_cast<int>(shown.size()); ++p)
                for (const Item& item : shown)
                    if (item.position == p)
                        line += " " + Value(item.name, static_cast<int>(s));
        }
        return line + "\r\n";
    }

    // The line counter drives the changes: field swings by 1 around its base, each further sensor
    // lies 10 higher, and signal cycles from 120 to 126.
    std::string Value(const std::string& name, int sensor)
    {
        char text[64];
        if (name == "field")
            std::snprintf(text, sizeof text, "%.3f", 50000.0 + 10 * sensor + std::sin(m_count / 5.0));
        else if (name == "signal")
            std::snprintf(text, sizeof text, "%d", 120 + m_count % 7);
        else if (name == "depth")
            return DepthText();
        else
            std::snprintf(text, sizeof text, "%d", 0);
        return text;
    }

    // depth = (raw -/+ bias) x scale / 10^decimals, shown with the format's decimals.
    std::string DepthText()
    {
        const double raw = m_rawDepth.load();
        // Raw 1000 with bias 20 subtracted, scale 1 and 2 decimals gives 980 / 100, shown as 9.80
        // in the default format.
        double depth = (raw + (m_state.biasSign ? -m_state.bias : m_state.bias)) * m_state.scale /
                       std::pow(10.0, m_state.decimals);
        const std::size_t dot = m_state.depthFormat.find('.');
        // Counts the characters after the point: "###.##" gives 2, and a format without a point
        // gives 0.
        const int places = dot == std::string::npos ? 0 : static_cast<int>(m_state.depthFormat.size() - dot - 1);
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", places, depth);
        return text;
    }

    // The Duplex echo goes ahead of the reply in the same send. The lock is released before
    // writing.
    void Receive(char c)
    {
        std::string out;
        {
            std::lock_guard lock(m_mutex);
            if (m_script == Duplex)
                out += c;
            out += HandleLocked(c);
        }
        Send(out);
    }

    std::string HandleLocked(char c)
    {
        switch (m_state.mode) {
        case Running:
            // Either line end completes a command. After CR LF the second byte finds an empty
            // command or an unused menu key, so it has no effect.
            if (c == '\r' || c == '\n') {
                const std::string command = m_commandLine;
                m_commandLine.clear();
                return ExecuteLocked(command);
            }
            // Further characters are dropped until a line end arrives. Nothing is returned here
            // because the echo appears at the head of the next data line.
            if (m_commandLine.size() < 20)
                m_commandLine += c;
            return {};
        case Menu:
            return MenuKeyLocked(c);
        case RunQuestion:
            if (c == 'Y' || c == 'y') {
                m_state.mode = Running;
                return "\r\nRunning magnetometer software\r\n";
            }
            if (c == 'N' || c == 'n') {
                m_state.mode = Menu;
                return "\r\n->";
            }
            return {};
        case SaveQuestion:
            if (c == 'Y' || c == 'y') {
                m_state.saved = 1;
                m_state.mode = Menu;
                return "\r\nParameters saved\r\n->";
            }
            if (c == 'N' || c == 'n') {
                m_state.mode = Menu;
                return "\r\n->";
            }
            return {};
        case Password:
        case Prompting:
            return EditLocked(c);
        }
        return {};
    }

    std::string ExecuteLocked(const std::string& command)
    {
        if (command.empty())
            return {};
        // Recorded before it is interpreted, so unknown commands are listed too.
        m_state.commands.push_back(command);
        if (command == "Q") {
            m_state.mode = Menu;
            return MenuText();
        }
        if (command[0] == 'C' && command.size() > 1) {
            // "C5" sets half a second. "C0" or a non-numeric argument yields 0 and leaves the
            // cycle unchanged.
            const int tenths = std::atoi(command.c_str() + 1);
            if (tenths >= 1)
                m_state.cycleTenths = tenths;
        } else if (command[0] == 'T') {
            m_state.tuning = command;
        }
        return {};
    }

    static std::string MenuText()
    {
        return "\r\nT64 magnetometer menu\r\n"
               "  D  Display all parameters\r\n"
               "  F  Display format\r\n"
               "  P  Service parameters\r\n"
               "  S  Save parameters\r\n"
               "  R  Run magnetometer\r\n->";
    }

    // Keys act without Enter and only in upper case, whereas the yes/no questions take either
    // case.
    std::string MenuKeyLocked(char c)
    {
        switch (c) {
        case 'D':
            return ListingLocked();
        case 'F':
            m_prompts.clear();
            for (std::size_t s = 0; s < m_state.sensors.size(); ++s)
                for (std::size_t i = 0; i < m_state.sensors[s].size(); ++i) {
                    // The format prompt follows depth, making five prompts per sensor. All sensors
                    // share one format, so the last non-empty answer stands.
                    m_prompts.push_back({static_cast<int>(s), static_cast<int>(i)});
                    if (m_state.sensors[s][i].name == "depth")
                        m_prompts.push_back({static_cast<int>(s), FORMAT});
                }
            return BeginPromptsLocked();
        case 'P':
            m_state.mode = Password;
            // The password prompt proposes no value, so text left from an earlier edit must go.
            m_edit.clear();
            return "\r\nPassword : ";
        case 'S':
            m_state.mode = SaveQuestion;
            return "\r\nSave parameters (Y/N) ? ";
        case 'R':
            m_state.mode = RunQuestion;
            return "\r\nRun magnetometer (Y/N) ? ";
        default:
            return {};
        }
    }

    std::string ListingLocked()
    {
        std::string out = "\r\n";
        char text[128];
        std::snprintf(text, sizeof text, "cycle time : %.1f\r\n", m_state.cycleTenths / 10.0);
        out += text;
        for (std::size_t s = 0; s < m_state.sensors.size(); ++s) {
            if (s > 0)
                out += "---------- Next\r\n";
            for (const Item& item : m_state.sensors[s]) {
                std::snprintf(text, sizeof text, "%s display position : %d\r\n", item.name.c_str(), item.position);
                out += text;
            }
            out += "depth display format : " + m_state.depthFormat + "\r\n";
        }
        return out + "---------- Done\r\n->";
    }

    // Prompts: display positions (sensor, item), the depth format, or the four
    // depth coefficients.
    static constexpr int FORMAT = -1, SCALE = -2, SIGN = -3, BIAS = -4, DECIMALS = -5;

    // Negative codes select shared settings; anything else is an index into the sensor's items,
    // which the negative values can never match.
    std::string PromptTextLocked(int sensor, int what)
    {
        char text[128];
        switch (what) {
        case FORMAT:
            return "depth display format : " + m_state.depthFormat;
        case SCALE:
            std::snprintf(text, sizeof text, "depth  scale factor : %d", m_state.scale);
            break;
        case SIGN:
            std::snprintf(text, sizeof text, "depth  bias sign (0 = add, 1=subtract) : %d", m_state.biasSign);
            break;
        case BIAS:
            std::snprintf(text, sizeof text, "depth  bias : %d", m_state.bias);
            break;
        case DECIMALS:
            std::snprintf(text, sizeof text, "depth  decimals : %d", m_state.decimals);
            break;
        default: {
            const Item& item = m_state.sensors[static_cast<std::size_t>(sensor)][static_cast<std::size_t>(what)];
            std::snprintf(text, sizeof text, "%s display position : %d", item.name.c_str(), item.position);
        }
        }
        return text;
    }

    // The caller fills m_prompts first; this restarts at its first entry.
    std::string BeginPromptsLocked()
    {
        m_state.mode = Prompting;
        m_prompt = 0;
        return NextPromptLocked();
    }

    std::string NextPromptLocked()
    {
        if (m_prompt >= m_prompts.size()) {
            m_state.mode = Menu;
            return "\r\n->";
        }
        const std::string text = PromptTextLocked(m_prompts[m_prompt].first, m_prompts[m_prompt].second);
        // The proposed value stands after the colon, ready to be erased.
        m_edit = text.substr(text.rfind(':') + 1);
        return "\r\n" + text;
    }

    // Enter alone keeps the proposed value. Typing appends to it: 3 after a proposed 1 gives 13,
    // so the 1 must be erased first. LF is ignored, so CR LF answers one prompt only.
    std::string EditLocked(char c)
    {
        if (c == 8) {
            if (!m_edit.empty())
                m_edit.pop_back();
            return {};
        }
        if (c != '\r') {
            if (c != '\n' && m_edit.size() < 40)
                m_edit += c;
            return {};
        }
        if (m_state.mode == Password) {
            if (m_edit != "KOLMIBE") {
                m_state.mode = Menu;
                return "\r\nWrong password\r\n->";
            }
            m_prompts = {{0, SCALE}, {0, SIGN}, {0, BIAS}, {0, DECIMALS}};
            return BeginPromptsLocked();
        }
        const auto [sensor, what] = m_prompts[m_prompt];
        std::string value = m_edit;
        const std::size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first);
        // Empty or non-numeric text becomes 0, which for a display position hides the item.
        const int number = std::atoi(value.c_str());
        switch (what) {
        case FORMAT:
            // An empty answer keeps the old format.
            if (!value.empty())
                m_state.depthFormat = value;
            break;
        case SCALE:
            m_state.scale = number;
            break;
        case SIGN:
            m_state.biasSign = number;
            break;
        case BIAS:
            m_state.bias = number;
            break;
        case DECIMALS:
            m_state.decimals = number;
            break;
        default:
            m_state.sensors[static_cast<std::size_t>(sensor)][static_cast<std::size_t>(what)].position = number;
        }
        ++m_prompt;
        return NextPromptLocked();
    }

    int m_fd;
    Script m_script;
    double m_timeScale;
    // Atomic, so the depth can be set from another thread without the lock.
    std::atomic<double> m_rawDepth{1000.0};
    // Methods ending in Locked expect the caller to hold this. It is not recursive, so they must
    // not call GetState or Receive.
    std::mutex m_mutex;
    State m_state;
    std::string m_commandLine;
    std::string m_edit;
    std::vector<std::pair<int, int>> m_prompts;
    std::size_t m_prompt = 0;
    int m_count = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
