#pragma once
// One running copy per user: a local socket named after the main window class
// and the user id stands in for finding that class's window. Only the same user
// can reach it (the socket lives in $XDG_RUNTIME_DIR when there is one, and is
// made accessible to its owner only). Registering first takes a per-user lock
// (flock on a file beside the socket, else in the settings folder), so of two
// copies started at the same instant exactly one registers.
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

class CSingleInstance
{
public:
    explicit CSingleInstance(const std::string& className);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // The full socket name (a path when $XDG_RUNTIME_DIR is set).
    const std::string& ServerName() const { return m_name; }

    // Asks a running copy to come to the front; true when one answered in time.
    bool SignalRunningCopy(int timeoutMs = 2000) const;
    // True when a copy answers on the socket (it is not asked to do anything).
    bool IsRunningCopy(int timeoutMs = 500) const;

    // Starts answering requests; onActivate runs on the UI thread. A socket left
    // by a copy that died is taken over. Returns false when listening fails,
    // also when another live copy holds the name (several copies allowed).
    bool Register(std::function<void()> onActivate);
    void Unregister();
    bool IsRegistered() const;

private:
    std::string LockPath() const;

    std::string m_name;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onActivate;
};
