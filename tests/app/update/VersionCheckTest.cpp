/*
 * Tests the update check, first as separate rules and then as a whole. The rules decide from dates
 * whether something newer exists and which file to offer, which addresses may be opened, and
 * whether routing tables mean a connection. The whole check runs against a loopback FTP server,
 * with message boxes and the opening of addresses replaced by recorders. Remembered dates decide
 * whether the start-up check reads the server's files, and reading them overwrites those dates, so
 * tests set them again before a check that depends on them.
 */
#include "app/AppTestSupport.h"
#include "app/DateText.h"

#include <gtest/gtest.h>

namespace {

// The time is fixed at midnight, so two texts for the same day compare equal.
double Date(const char* text) { return DateTextToSeconds(text, "00:00:00", 1); }

TEST(VersionRules, RememberedDatesAndOfferByCheckType)
{
    // In ascending order the dates are older, build, newer, newest.
    const double build = Date("01/17/2017"), older = Date("01/01/2016"), newer = Date("06/01/2017"),
                 newest = Date("09/01/2017");
    // Type 0 weighs both files, type 1 only the released one and type 2 only the beta; any other
    // type gives -1 and no offer. With type 1, an older release and the newest beta, the beta is
    // ignored and the result is 0.
    const struct
    {
        int type;
        double released, beta;
        int showsNewer;
        UpdateOffer offer;
    } cases[] = {
        {0, older, older, 0, UpdateOffer::None},
        {0, build, build, 0, UpdateOffer::None},
        {0, newer, older, 1, UpdateOffer::Released},
        {0, older, newer, 1, UpdateOffer::Beta},
        {0, newest, newer, 1, UpdateOffer::Released}, // a release after the beta
        {0, newer, newest, 1, UpdateOffer::Beta},
        {0, newer, newer, 1, UpdateOffer::Beta},      // same day: the beta
        {1, newer, older, 1, UpdateOffer::Released},
        {1, older, newest, 0, UpdateOffer::None},
        {2, newest, older, 0, UpdateOffer::None},
        {2, older, newer, 1, UpdateOffer::Beta},
        {3, newest, newest, -1, UpdateOffer::None},
        {-1, newest, newest, -1, UpdateOffer::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " R " << c.released << " B " << c.beta);
        EXPECT_EQ(RememberedDatesShowNewer(c.type, c.released, c.beta, build), c.showsNewer);
        EXPECT_EQ(ChooseUpdateOffer(c.type, c.released, c.beta, build), c.offer);
    }
}

TEST(VersionRules, VersionInformationAndDownloadAddresses)
{
    TestApp app;
    app.InitVersionInfo();
    EXPECT_EQ(app.m_strVersion, "Varnok 3.43");
    EXPECT_EQ(app.m_strBuildDate, "01/17/2017");
    EXPECT_FALSE(app.m_bBeta);
    EXPECT_EQ(app.m_tBuildTime, 1163980800.0);

    // The scheme is matched without regard to case.
    for (const char* good : {"http://a.example/v.zip", "HTTPS://a.example/", "ftp://a.example/v.zip"})
        EXPECT_TRUE(IsDownloadAddress(good)) << good;
    for (const char* bad : {"file:///etc/passwd", "javascript://x", "/usr/bin/xterm", "smb://host/share", "http://",
                            "mailto:x@a.example"})
        EXPECT_FALSE(IsDownloadAddress(bad)) << bad;
}

TEST(VersionRules, DefaultRouteMeansConnected)
{
    // The layout of Linux's /proc/net/route, which starts with a heading line. The IPv6 table has
    // none, so its first line already counts.
    const std::string v4Head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string v4Default = v4Head + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    const std::string v4Local = v4Head + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    // This entry has an all-zero destination just like the real default route below, so the
    // destination alone must not decide.
    const std::string v6Reject = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                 "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    const std::string v6Default = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                  "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
    // A default route in either table is enough.
    EXPECT_TRUE(HasDefaultRoute(v4Default, ""));
    EXPECT_FALSE(HasDefaultRoute(v4Local, v6Reject));
    EXPECT_TRUE(HasDefaultRoute(v4Head, v6Default));
    EXPECT_FALSE(HasDefaultRoute("", ""));
}

// Serves a beta dated 06/01/2017 and a release dated 03/01/2017, both later than the build.
class VersionCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app.InitVersionInfo();
        m_app.m_strFtpSite = "ftp://127.0.0.1/pub/mag/Software/";
        PutInfo("varnok-beta.txt", "Varnok 3.44b", "06/01/2017", "http://127.0.0.1/beta.tgz");
        PutInfo("varnok-released.txt", "Varnok 3.44", "03/01/2017", "http://127.0.0.1/rel.tgz");
    }
    // Writes the three lines the check expects: version, date and address. Using a name again
    // replaces the earlier file, which is how tests change an offer.
    void PutInfo(const std::string& name, const std::string& version, const std::string& date,
                 const std::string& url)
    {
        m_server.Put("/pub/mag/Software/" + name, version + "\r\n" + date + "\r\n" + url + "\r\n");
    }
    // Remembered dates newer than the build, so the start-up check reads the files.
    void RememberNewer()
    {
        // Later than any date the tests serve, so a check that really read the files is seen by
        // the dates moving back to the served ones.
        m_app.m_tLatestBetaDate = m_app.m_tLatestReleasedDate = Date("12/31/2017");
    }

    // Declared before m_seams, which is built from it; members are built in this order and
    // destroyed in reverse.
    LoopbackFtpServer m_server;
    UpdateServerSeams m_seams{m_server};
    MessageRecorder m_boxes;
    TestApp m_app;
};

// The offered text already holds the version and its date. The result is compared whole, so
// spacing and line breaks count.
std::string Question(const std::string& offered, bool beta)
{
    return "New program version is available!\n\nVersion " + offered + (beta ? " BETA" : "")
           + "\n\nYour current version is:\nVarnok 3.43 01/17/2017\n\nPlease press \"Yes\" to download and install "
             "new version or\npress \"No\" to check it later";
}

TEST_F(VersionCheck, OffersTheNewerFileAndOpensItOnlyOnYes)
{
    // With type 0 the release wins only when its date passes the beta's 06/01/2017. Types 1 and 2
    // keep to their own file even when the other is later.
    const struct
    {
        int type;
        const char* releasedDate;
        std::string question;
        const char* url;
    } cases[] = {
        {0, "03/01/2017", Question("Varnok 3.44b 06/01/2017", true), "http://127.0.0.1/beta.tgz"},
        {0, "07/01/2017", Question("Varnok 3.44 07/01/2017", false), "http://127.0.0.1/rel.tgz"},
        {1, "03/01/2017", Question("Varnok 3.44 03/01/2017", false), "http://127.0.0.1/rel.tgz"},
        {2, "07/01/2017", Question("Varnok 3.44b 06/01/2017", true), "http://127.0.0.1/beta.tgz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        PutInfo("varnok-released.txt", "Varnok 3.44", c.releasedDate, "http://127.0.0.1/rel.tgz");
        m_app.m_nVersionCheckType = c.type;
        // Cleared once per case and not per answer, so the single address expected after both
        // answers shows that No opened nothing.
        m_seams.opened.clear();
        for (const int answer : {IDNO, IDYES}) {
            m_boxes.boxes.clear();
            // Holds a reference to the loop's answer, so it must be replaced before it could be
            // called after the loop; the next step does so.
            SetMessageBoxResponder([&](const std::string& text, UINT type) {
                m_boxes.boxes.push_back({text, type});
                return answer;
            });
            // Needed for each answer, because the check before it overwrote the remembered dates
            // with those from the files.
            RememberNewer();
            EXPECT_EQ(m_app.CheckForUpdates(0), answer == IDYES ? 1 : 0);
            ASSERT_EQ(m_boxes.boxes.size(), 1u);
            EXPECT_EQ(m_boxes.boxes[0].text, c.question);
            EXPECT_EQ(m_boxes.boxes[0].type, UINT(MB_YESNO | MB_ICONINFORMATION));
        }
        EXPECT_EQ(m_seams.opened, std::vector<std::string>{c.url});
        EXPECT_EQ(m_app.m_tLatestReleasedDate.load(), Date(c.releasedDate));
        EXPECT_EQ(m_app.m_tLatestBetaDate.load(), Date("06/01/2017"));
    }

    // the desktop cannot open it: said so, and the user's choice still ends the start
    m_seams.openAnswer = false;
    SetMessageBoxResponder([&](const std::string& text, UINT type) {
        m_boxes.boxes.push_back({text, type});
        return IDYES;
    });
    m_boxes.boxes.clear();
    RememberNewer();
    EXPECT_EQ(m_app.CheckForUpdates(0), 1);
    // The offer comes first and the failure message second. The result is still 1, as if the
    // address had opened.
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_EQ(m_boxes.boxes[1].text,
              "Cannot download: There is no application associated with the given file name extension.");
}

// A termination while the offer waits answers it with its default, Yes, for
// nobody there: the shutdown must not start the download.
TEST_F(VersionCheck, AShutdownWhileTheOfferWaitsStartsNoDownload)
{
    bool ending = false;
    m_app.SetEndRequestCheck([&ending] { return ending; });
    SetMessageBoxResponder([&](const std::string& text, UINT type) {
        m_boxes.boxes.push_back({text, type});
        // Raised while the box is open, so the check has to ask about the end request again after
        // the answer and not only before it.
        ending = true;
        return IDYES;
    });
    RememberNewer();
    EXPECT_EQ(m_app.CheckForUpdates(0), 0);
    EXPECT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_TRUE(m_seams.opened.empty());
    // The installed check refers to a local variable, while m_app lives on until the fixture is
    // destroyed.
    m_app.SetEndRequestCheck(nullptr);
}

TEST_F(VersionCheck, NothingOfferedOrRemembered)
{
    // remembered dates older than the build: the start-up check stays off the network
    m_app.m_tLatestBetaDate = m_app.m_tLatestReleasedDate = Date("01/01/98");
    EXPECT_EQ(m_app.CheckForUpdates(0), 0);
    EXPECT_EQ(m_server.Connections(), 0);

    // not connected: nothing at all, also in the background
    SetInternetConnectedProbe([] { return false; });
    // With these dates the start-up check would go to the server, so only the missing connection
    // can hold it back.
    RememberNewer();
    EXPECT_EQ(m_app.CheckForUpdates(0), 0);
    EXPECT_EQ(m_app.CheckForUpdates(2), 0);
    EXPECT_EQ(m_server.Connections(), 0);
    SetInternetConnectedProbe([] { return true; });

    // a two-line file: no offer, nothing remembered
    m_server.Put("/pub/mag/Software/varnok-beta.txt", "Varnok 3.44b\r\n06/01/2017\r\n");
    EXPECT_EQ(m_app.CheckForUpdates(0), 0);
    // The date from RememberNewer() is still there, although the short file had a valid one.
    EXPECT_EQ(m_app.m_tLatestBetaDate.load(), Date("12/31/2017"));

    // an empty or non-web address is not offered, the dates are remembered
    for (const char* url : {"", "file:///usr/bin/xterm"}) {
        PutInfo("varnok-beta.txt", "Varnok 3.44b", "06/01/2017", url);
        RememberNewer();
        // The release is also newer than the build and has a usable address, but it is not offered
        // in place of the beta.
        EXPECT_EQ(m_app.CheckForUpdates(0), 0) << url;
        EXPECT_EQ(m_app.m_tLatestBetaDate.load(), Date("06/01/2017"));
    }

    // the background check remembers and never asks
    PutInfo("varnok-beta.txt", "Varnok 3.44b", "08/01/2017", "http://127.0.0.1/beta.tgz");
    EXPECT_EQ(m_app.CheckForUpdates(2), 0);
    EXPECT_EQ(m_app.m_tLatestBetaDate.load(), Date("08/01/2017"));
    EXPECT_EQ(m_app.m_tLatestReleasedDate.load(), Date("03/01/2017"));
    // Nothing clears the recorders during this test, so these two checks cover every step above.
    EXPECT_TRUE(m_boxes.boxes.empty());
    EXPECT_TRUE(m_seams.opened.empty());
}

} // namespace
