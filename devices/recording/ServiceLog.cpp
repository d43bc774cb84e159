/*
 * Appends CSV lines to a log beside the survey and syncs after writing. A negative descriptor
 * means the log is not open: Append then tries Open again, so logging picks up by itself once the
 * file can be opened, and lines offered until then are dropped.
 */
#include "ServiceLog.h"

#include "instruments/timing/TimeSource.h"
#include "platform/ui/UiSeams.h"

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Another program holds a write lock on the file.
bool LockedByOthers(int fd)
{
    // The zeroed fields matter: l_len 0 reaches to the end of the file, and F_OFD_GETLK requires
    // l_pid 0. The call only queries and takes no lock.
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

} // namespace

CServiceLog::CServiceLog(const std::string& surveyPath) : m_path(surveyPath + ".loginfo.csv")
{
    Open();
}

CServiceLog::~CServiceLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int CServiceLog::Open()
{
    if (m_fd >= 0)
        return 1;
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0 && LockedByOthers(fd)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // Append comes through here again on each failed try, so the flag keeps the warning to one
        // per outage.
        if (!m_lockedWarningShown) {
            m_lockedWarningShown = 1;
            AfxMessageBox("Warning: Cannot open CSV log file.\nPlease check if other application is using it.\n\nWill "
                          "resume CVS log when file is not locked.",
                          MB_ICONINFORMATION);
        }
        return 0;
    }
    m_fd = fd;
    if (m_lockedWarningShown) {
        m_lockedWarningShown = 0;
        AfxMessageBox("CSV log file is unlocked now.\nResuming service information logging.", MB_ICONINFORMATION);
    }
    return 1;
}

void CServiceLog::Append(const std::string& text, int withTime)
{
    if (!Open())
        return;
    std::string line = text;
    // An empty text gives a bare CR LF, even when withTime is set.
    if (!text.empty() && withTime) {
        TimeStamp now;
        GetTimeStamp(now);
        const std::time_t secs = static_cast<std::time_t>(now.time);
        std::tm local{};
        localtime_r(&secs, &local);
        char buf[64];
        std::strftime(buf, sizeof buf, ",%m/%d/%y,%H:%M:%S", &local);
        line += buf;
    }
    line += "\r\n";
    std::size_t done = 0;
    // write may take only part of the line, so the loop goes on after the bytes done.
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::fdatasync(m_fd);
}
