/*
 * Carries signals into the Qt event loop through a pipe. OnTerminationSignal writes one byte per
 * signal, and ReadSignals drains the pipe and calls back once per byte. The shared descriptor
 * links the plain C handler to the one installed object, so it is set before the handlers go in
 * and cleared after they are taken out.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's writing end while an object is installed, else -1.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

extern "C" void OnTerminationSignal(int number)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds requests enough: the byte may be lost.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

CTerminationSignals::CTerminationSignals(const std::vector<int>& signalNumbers, std::function<void(int)> onSignal)
    : m_onSignal(std::move(onSignal))
{
    // Non-blocking, so the handler cannot hang on a full pipe and ReadSignals stops at an empty
    // one.
    if (g_writeFd.load() >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
    g_writeFd = m_pipe[1];
    m_installed = true;
    struct sigaction sa{};
    sa.sa_handler = &OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int number : signalNumbers) {
        struct sigaction old{};
        if (::sigaction(number, &sa, &old) == 0)
            m_saved.emplace_back(number, old);
        else
            m_installed = false;
    }
}

CTerminationSignals::~CTerminationSignals()
{
    // Restored first, so that no later signal is written to a closed descriptor.
    for (const auto& [number, old] : m_saved)
        ::sigaction(number, &old, nullptr);
    if (m_pipe[1] >= 0 && g_writeFd.load() == m_pipe[1])
        g_writeFd = -1;
    delete m_notifier;
    for (int& fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

// Reads until the pipe is empty: 20 waiting bytes come as 16, then 4.
void CTerminationSignals::ReadSignals()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(m_pipe[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (m_onSignal)
                m_onSignal(bytes[i]);
    }
}
