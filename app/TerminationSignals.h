#pragma once
// The signals that end the program from outside: SIGTERM (a system shutdown, a
// UPS-triggered power-off, kill), SIGINT and SIGHUP (its terminal). The handler
// only writes the signal's number into a pipe; a socket notifier reads it on the
// UI thread, where the program then closes the way its main window does.
//
// Threads: make, destroy and DeliverPending on the UI thread; the callback runs
// there. The signal handler itself may run on any thread and touches only an
// atomic descriptor and write(2).
#include <QObject>

#include <csignal>
#include <functional>
#include <utility>
#include <vector>

class QSocketNotifier;

class CTerminationSignals : public QObject
{
public:
    // Handles the given signals from now on; onSignal gets each one delivered,
    // with its number, from the event loop. One object at a time.
    CTerminationSignals(const std::vector<int>& signalNumbers, std::function<void(int)> onSignal);
    // The signals get their earlier handling back.
    ~CTerminationSignals() override;
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

    // False when the pipe or a handler could not be set up (the signals then
    // keep their earlier handling).
    bool IsInstalled() const { return m_installed; }

    // Hands on at once, through the callback, the signals that came since the
    // event loop last looked: for a stretch of work that runs no event loop
    // and must know before it goes on.
    void DeliverPending() { ReadSignals(); }

private:
    void ReadSignals();

    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    std::vector<std::pair<int, struct sigaction>> m_saved; // each signal's earlier handling
};
