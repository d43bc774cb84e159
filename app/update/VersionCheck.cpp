/*
 * Finds out whether a newer program version exists and offers it to the user. The start-up call
 * and the background thread share RunUpdateCheck, which reads a beta and a released info file over
 * FTP and compares their dates with the build date. The background run only stores the dates in
 * the application object; a later start-up run consults them before it touches the network, and
 * asks the user only after reading the files afresh. The stop flag ends a running download, and
 * StopUpdateCheckThread waits for the thread.
 */
#include "VersionCheck.h"

#include "app/DateText.h"
#include "FtpSession.h"
#include "app/VarnokApp.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// VARNOK_VERSION has to be a string literal for this joining to compile. InitVersionInfo takes the
// second word as the version number.
constexpr char kVersionText[] = "Varnok " VARNOK_VERSION;
// Converted by the same DateTextToSeconds call as the dates in the info files, which makes the
// results comparable.
constexpr char kBuildDate[] = "01/17/2017";

// Guards g_connectedProbe, which the UI thread and the update thread can both read.
std::mutex g_probeLock;
std::function<bool()> g_connectedProbe;

// Reads to the end of the stream because files under /proc report a size of 0. A file that cannot
// be opened gives an empty text, in which HasDefaultRoute finds no route.
std::string ReadWholeFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The wait cursor while the UI thread waits for the server.
class WaitCursor
{
public:
    // False on the update thread and in a program without a QApplication, where the cursor must
    // not be touched. The answer is kept so that the destructor restores exactly what was set.
    WaitCursor() : m_shown(qobject_cast<QApplication*>(QCoreApplication::instance()) && IsUiThread())
    {
        if (m_shown)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (m_shown)
            QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_shown;
};

// Mode 0 (start-up, UI thread) or 2 (background): see CVarnokApp::CheckForUpdates.
int RunUpdateCheck(CVarnokApp& app, int mode, int checkType, const std::string& betaUrl,
                   const std::string& releasedUrl, const std::atomic<bool>* stop)
{
    if (!IsInternetConnected())
        return 0;
    double released = app.m_tLatestReleasedDate.load();
    double beta = app.m_tLatestBetaDate.load();
    const double build = app.m_tBuildTime;
    // Start-up makes the user wait for the server only if the remembered dates promise something.
    // The comparison with 1 also stops on the -1 of an unknown check type.
    if (mode == 0 && RememberedDatesShowNewer(checkType, released, beta, build) != 1)
        return 0;

    std::vector<std::string> betaInfo;
    std::vector<std::string> releasedInfo;
    {
        // The inner block ends the wait cursor before any message box appears.
        WaitCursor wait;
        // If the first file fails, the second is not tried; releasedInfo stays empty and the size
        // check below ends the run.
        if (FtpReadTextFile(betaUrl, betaInfo, stop) == 0)
            FtpReadTextFile(releasedUrl, releasedInfo, stop);
    }
    // The lines used are 0 for the version, 1 for the date and 2 for the download address. Both
    // files must be complete, even when the check type concerns only one of them.
    if (betaInfo.size() < 3 || releasedInfo.size() < 3)
        return 0;
    for (int i = 0; i < 3; ++i)
        Trace("%s\n", betaInfo[size_t(i)].c_str());
    released = DateTextToSeconds(releasedInfo[1], "00:00:00", 1);
    beta = DateTextToSeconds(betaInfo[1], "00:00:00", 1);
    // Stored before the return for mode 2, because these dates are all that the background run
    // leaves behind.
    app.m_tLatestReleasedDate = released;
    app.m_tLatestBetaDate = beta;
    if (mode == 2)
        return 0;

    // Decided again on the dates just read, as the remembered ones may no longer hold.
    const UpdateOffer offer = ChooseUpdateOffer(checkType, released, beta, build);
    if (offer == UpdateOffer::None)
        return 0;
    const std::vector<std::string>& info = offer == UpdateOffer::Beta ? betaInfo : releasedInfo;
    if (info[2].empty())
        return 0;
    if (!IsDownloadAddress(info[2])) {
        Trace("Update offer ignored: \"%s\" is not an http, https or ftp address\n", info[2].c_str());
        return 0;
    }
    const std::string question = UpdateOfferText(info, offer == UpdateOffer::Beta, app.m_strVersion,
                                                 app.m_strBuildDate, app.m_bBeta);
    const int answer = AfxMessageBox(question, MB_YESNO | MB_ICONINFORMATION);
    // A shutdown that came while the question waited answered it for nobody
    // there: it starts no download.
    if (answer != IDYES || app.IsEndRequested())
        return 0;
    // the desktop tells only whether a handler took the address
    if (!OpenUrlWithDesktop(info[2]))
        AfxMessageBox("Cannot download: There is no application associated with the given file name extension.");
    // 1 means the user accepted the offer, even if no application took the address.
    return 1;
}

} // namespace

// A date equal to the build's does not count as newer.
int RememberedDatesShowNewer(int checkType, double released, double beta, double build)
{
    switch (checkType) {
    case 0: return build < released || build < beta ? 1 : 0;
    case 1: return released > build ? 1 : 0;
    case 2: return beta > build ? 1 : 0;
    default: return -1;
    }
}

// For type 0 at least one date is past the build once the first test is behind, so the later of
// the two is certainly newer than the build. With build 100, released 120 and beta 90 the released
// version is offered; with both at 120 the tie goes to the beta.
UpdateOffer ChooseUpdateOffer(int checkType, double released, double beta, double build)
{
    switch (checkType) {
    case 0:
        if (released <= build && beta <= build)
            return UpdateOffer::None;
        return released > beta ? UpdateOffer::Released : UpdateOffer::Beta;
    case 1: return released > build ? UpdateOffer::Released : UpdateOffer::None;
    case 2: return beta > build ? UpdateOffer::Beta : UpdateOffer::None;
    default: return UpdateOffer::None;
    }
}

// info needs at least two entries, or at() throws.
std::string UpdateOfferText(const std::vector<std::string>& info, bool infoIsBeta, const std::string& version,
                            const std::string& buildDate, bool programIsBeta)
{
    return "New program version is available!\n\nVersion " + info.at(0) + " " + info.at(1)
           + (infoIsBeta ? " BETA" : "") + "\n\nYour current version is:\n" + version + " " + buildDate
           + (programIsBeta ? " BETA" : "")
           + "\n\nPlease press \"Yes\" to download and install new version or\npress \"No\" to check it later";
}

bool IsDownloadAddress(const std::string& url)
{
    const size_t colon = url.find("://");
    // An address with nothing after "://" is refused as well.
    if (colon == std::string::npos || url.size() == colon + 3)
        return false;
    // Everything before the first "://" must match, so a leading space is enough to refuse the
    // address. Capitals are folded, so "HTTP" passes.
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

// One usable default route in either table is enough. The flags are hexadecimal text: "0003" has
// the kUp bit set, "0002" does not. Lines with too few fields are skipped.
bool HasDefaultRoute(const std::string& ipv4Routes, const std::string& ipv6Routes)
{
    constexpr unsigned long kUp = 0x0001, kReject = 0x0200;
    std::istringstream v4(ipv4Routes);
    std::string line;
    std::getline(v4, line); // column titles
    while (std::getline(v4, line)) {
        std::istringstream f(line);
        std::string iface, destination, gateway, flags;
        if (f >> iface >> destination >> gateway >> flags && iface != "lo" && destination == "00000000"
            && (std::strtoul(flags.c_str(), nullptr, 16) & kUp))
            return true;
    }
    std::istringstream v6(ipv6Routes);
    while (std::getline(v6, line)) {
        std::istringstream f(line);
        std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
        if (!(f >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags
              >> iface))
            continue;
        const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
        // A zero destination alone is not enough: with a longer prefix it is a narrower route, not
        // the default. A reject route matches everything but carries no traffic.
        if (iface != "lo" && prefix == "00" && destination.find_first_not_of('0') == std::string::npos
            && (bits & kUp) && !(bits & kReject))
            return true;
    }
    return false;
}

void SetInternetConnectedProbe(std::function<bool()> probe)
{
    std::lock_guard lock(g_probeLock);
    g_connectedProbe = std::move(probe);
}

bool IsInternetConnected()
{
    // The probe is copied under the lock and called outside it, so a slow probe holds up nobody
    // and one that calls SetInternetConnectedProbe does not deadlock.
    std::function<bool()> probe;
    {
        std::lock_guard lock(g_probeLock);
        probe = g_connectedProbe;
    }
    if (probe)
        return probe();
    return HasDefaultRoute(ReadWholeFile("/proc/net/route"), ReadWholeFile("/proc/net/ipv6_route"));
}

// Has to run before an update check, which compares against m_tBuildTime. A small "b" anywhere in
// the version number marks a beta.
void CVarnokApp::InitVersionInfo()
{
    m_strVersion = kVersionText;
    m_strBuildDate = kBuildDate;
    std::istringstream words(m_strVersion);
    std::string name, number;
    words >> name >> number;
    m_bBeta = number.find('b') != std::string::npos;
    m_tBuildTime = DateTextToSeconds(m_strBuildDate, "00:00:00", 1);
}

// Runs on the caller's thread and returns when the check is over, including any question to the
// user.
int CVarnokApp::CheckForUpdates(int mode)
{
    return RunUpdateCheck(*this, mode, m_nVersionCheckType, m_strFtpSite + m_strBetaInfoFileName,
                          m_strFtpSite + m_strReleasedInfoFileName, &m_bStopUpdateCheck);
}

// An earlier thread must have been joined first, since assigning to a joinable std::thread
// terminates the program. The thread uses this, so the object has to outlive it.
void CVarnokApp::StartUpdateCheckThread()
{
    // the thread gets its own copies: the settings stay the UI thread's
    m_updateCheckThread = std::thread(
        [this, type = m_nVersionCheckType, beta = m_strFtpSite + m_strBetaInfoFileName,
         released = m_strFtpSite + m_strReleasedInfoFileName] {
            RunUpdateCheck(*this, 2, type, beta, released, &m_bStopUpdateCheck);
        });
}

void CVarnokApp::StopUpdateCheckThread()
{
    // Set before the join, which would otherwise last until the downloads end by themselves.
    // Nothing here clears the flag again, so downloads of a later check would be cancelled too.
    m_bStopUpdateCheck = true;
    // Lets the call pass when no thread was started or it has already been joined.
    if (m_updateCheckThread.joinable())
        m_updateCheckThread.join();
}
