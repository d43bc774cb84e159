#include "SingleInstance.h"

#include "Paths.h"
#include "Trace.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const char kActivate[] = "activate\n";
const char kDone[] = "ok\n";
}

CSingleInstance::CSingleInstance(const std::string& className)
{
    std::string name = className + "-" + std::to_string(::getuid());
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        name = std::string(run) + "/" + name;
    m_name = name;
}

CSingleInstance::~CSingleInstance() { Unregister(); }

std::string CSingleInstance::LockPath() const
{
    if (m_name.find('/') != std::string::npos)
        return m_name + ".lock";
    return JoinPath(GetCommonAppDataFolder(), m_name + ".lock");
}

bool CSingleInstance::IsRunningCopy(int timeoutMs) const
{
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(m_name));
    const bool up = s.waitForConnected(timeoutMs);
    s.abort();
    return up;
}

bool CSingleInstance::SignalRunningCopy(int timeoutMs) const
{
    QLocalSocket s;
    s.connectToServer(QString::fromStdString(m_name));
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write(kActivate);
    if (!s.waitForBytesWritten(timeoutMs))
        return false;
    // The answer says the other copy took the request; a copy that hangs still counts
    // as running, the caller ends either way.
    s.waitForReadyRead(timeoutMs);
    s.abort();
    return true;
}

bool CSingleInstance::Register(std::function<void()> onActivate)
{
    Unregister();
    // The check, the removal of a stale socket and the listen below are three
    // steps: without the lock a second copy could remove the first one's socket.
    const std::string lockPath = LockPath();
    m_lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        Trace("CSingleInstance::Register: no lock file %s (%s)\n", lockPath.c_str(), std::strerror(errno));
    } else if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
        return false; // another copy is registering or running
    }
    m_onActivate = std::move(onActivate);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(m_name);
    // Listening with access options renames the socket into place, which would
    // silently take the name from a live copy: ask first.
    if (IsRunningCopy()) {
        Unregister();
        return false;
    }
    // a socket left by a copy that ended without closing it
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        Trace("CSingleInstance::Register: %s\n", server->errorString().toUtf8().constData());
        Unregister();
        return false;
    }
    QLocalServer* srv = server.get();
    QObject::connect(srv, &QLocalServer::newConnection, srv, [this, srv] {
        while (QLocalSocket* c = srv->nextPendingConnection()) {
            QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QLocalSocket::readyRead, c, [this, c] {
                if (!c->canReadLine())
                    return;
                const QByteArray line = c->readLine(64);
                if (line == kActivate) {
                    c->write(kDone);
                    c->flush();
                    if (m_onActivate)
                        m_onActivate();
                }
                c->disconnectFromServer();
            });
        }
    });
    m_server = std::move(server);
    return true;
}

void CSingleInstance::Unregister()
{
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

bool CSingleInstance::IsRegistered() const { return m_server && m_server->isListening(); }
