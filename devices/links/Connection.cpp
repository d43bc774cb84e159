/*
 * Gives a link without a transport its neutral behaviour: apart from the record length and the
 * three callback setters, calls ignore their arguments and return a constant or nothing. Output
 * pointers are not written, so a caller must initialise what they point to. The setters store a
 * callback with its user pointer, each pair under its own lock.
 */
#include "Connection.h"

CConnection::CConnection() = default;
CConnection::~CConnection() = default;

int CConnection::Open(int, int, int, int, int) { return 0; }
int CConnection::OpenEventSource(int, int, int) { return 0; }
int CConnection::GetClientCount() { return 0; }
// Closing and releasing report 1 although there is nothing to close, while Open and
// OpenEventSource report 0.
int CConnection::CloseConnection() { return 1; }
int CConnection::Release() { return 1; }
void CConnection::ConfigureCounter(int, double) {}
int CConnection::GetLinkType() { return LINK_TYPE_BASE; }
void CConnection::SetReplayFile(const std::string&, int, int) {}
void CConnection::SetCounterScale(int, double, double) {}
void CConnection::SetChannelMode() {}
void CConnection::GetPortSettings(int*, int*) {}
void CConnection::AddShare() {}
void CConnection::RemoveShare() {}
void CConnection::GetShareCount(int*) {}
int CConnection::SetEndpoint(const std::string&, const std::string&, const std::string&, std::string*) { return 0; }
int CConnection::Write(const char*, int) { return 0; }
int CConnection::GetRecordLength() { return m_recordLength; }
int CConnection::GetTriggerMode() { return 0; }
void CConnection::SetDriverOptions(int, int) {}
void CConnection::Purge(DWORD) {}
void CConnection::SetTransportMode(int) {}
int CConnection::GetTransportMode() { return 0; }
int CConnection::InjectData(const char*, int, const TimeStamp&) { return 0; }
int CConnection::SetPpsLogging(int, int, const char*) { return 0; }

void CConnection::SetLineHook(void* user, LineHookFn hook, int noHold)
{
    std::lock_guard lock(m_hookLock);
    m_lineHookUser = user;
    m_lineHookNoHold.store(noHold);
    // Stored last, so a thread that loads the new hook also finds its user pointer and hold flag
    // in place.
    m_lineHook.store(hook);
}

void CConnection::SetRawSink(void* user, RawBlockFn sink)
{
    std::lock_guard lock(m_sinkLock);
    m_rawSinkUser = user;
    m_rawSink.store(sink);
}

void CConnection::SetRawTap(void* user, RawBlockFn tap)
{
    std::lock_guard lock(m_tapLock);
    m_rawTapUser = user;
    m_rawTap.store(tap);
}
