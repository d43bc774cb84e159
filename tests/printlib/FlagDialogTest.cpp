/*
 * Tests placing a flag on a printed page, from the helper functions up to the whole command. The
 * first tests check the interpolation, the flag types and the dialog's choices, calling its
 * handlers directly. The last ones run SetFlagCommand on a FlagPage: a click position becomes a
 * time, the dialog asks for type and name, the position is interpolated from the device data and
 * AddFlag stores what it receives in a FlagCall. WhenModal must be armed before a command that
 * opens the dialog, since the command does not return until the dialog closes.
 */
#include "DialogTestSupport.h"
#include "PrintTestSupport.h"

#include "printlib/FlagPosition.h"
#include "printlib/InterfaceArray.h"
#include "printlib/MagPage.h"
#include "printlib/MagSlot.h"
#include "printlib/dialogs/PrintFlagDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace {

QStringList Items(const QComboBox* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// The order matters: tests select devices and channels by index, so INT is 1, mag is 2 and
// SHIFT_LON is channel 2 of INT.
DeviceCatalogue Devices()
{
    DeviceCatalogue c;
    c.AddDevice("GPS", 0, {"Time", "Longitude", "Latitude"});
    c.AddDevice("INT", 0, {"SHIFT_LAT", "depth", "SHIFT_LON"});
    c.AddDevice("mag", 0, {"mag1"});
    return c;
}

} // namespace

TEST(FlagPosition, InterpolateAtTable)
{
    const double times[] = {0, 1, 1, 2, 4};
    const double values[] = {0, 10, 20, 30, 70};
    const double same[] = {5, 5, 5};
    struct Case
    {
        const double* t;
        const double* v;
        int n;
        double at;
        int result;
        double value;
    };
    // At the repeated time 1 the first value counts, 10, while 1.5 starts from the second: 20 +
    // (30 - 20) * 0.5 = 25. Both ends belong to the range, and times beyond them fail. So do no
    // samples, a single one and samples of one time.
    const Case cases[] = {
        {times, values, 5, 0, 1, 0},     {times, values, 5, 0.5, 1, 5},  {times, values, 5, 1, 1, 10},
        {times, values, 5, 1.5, 1, 25},  {times, values, 5, 3, 1, 50},   {times, values, 5, 4, 1, 70},
        {times, values, 5, -0.1, -1, 0}, {times, values, 5, 4.1, -1, 0}, {times, values, 0, 0, -1, 0},
        {same, values, 3, 5, -1, 0},     {same, values, 1, 5, -1, 0},
    };
    for (const Case& c : cases) {
        // A value no case yields, to show that a failed call leaves the output alone.
        double out = -1234;
        EXPECT_EQ(InterpolateAt(c.n, c.t, c.v, c.at, &out), c.result) << c.at;
        if (c.result == 1)
            EXPECT_DOUBLE_EQ(out, c.value) << c.at;
        else
            EXPECT_EQ(out, -1234) << c.at;
    }
}

TEST(FlagPosition, FlagTypesAndLineNumbers)
{
    using Names = std::vector<std::string>;
    struct Case
    {
        Names devices;
        Names types;
    };
    // MAP closes each list. GPS is matched in the spellings GPS, Gps and gps, but not gPS; INT
    // must match as a whole and in capitals, so INT2 and int add no FISH.
    const Case cases[] = {
        {{"GPS", "INT", "mag"}, {"GPS", "FISH", "MAP"}},
        {{"INT"}, {"FISH", "MAP"}},
        {{"gps"}, {"GPS", "MAP"}},
        {{"Gps"}, {"GPS", "MAP"}},
        {{"gPS", "int", "INT2"}, {"MAP"}},
        {{}, {"MAP"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlagTypesFor(c.devices), c.types);

    // Leading blanks are skipped and reading stops at the first character that is no digit;
    // without a leading number, or with null, the result is -1.
    const std::pair<const char*, int> lines[] = {{"12a", 12}, {"", -1}, {"abc", -1}, {" 7", 7}, {nullptr, -1}};
    for (const auto& [text, number] : lines)
        EXPECT_EQ(LineNumberOf(text), number) << (text ? text : "null");
}

TEST(FlagDialog, FlagTypesPickDevicesAndChannelsByPrefix)
{
    MessageLog log;
    CPrintFlagDlg dlg;
    dlg.m_catalogue = Devices();
    dlg.m_flagType = 0; // "GPS", remembered from last time
    // Start fills the lists from the catalogue and applies the remembered type, so both must be
    // set before it.
    dlg.Start();
    EXPECT_EQ(Items(dlg.m_typeList), (QStringList{"GPS", "FISH", "MAP"}));
    EXPECT_EQ(dlg.m_typeList->currentIndex(), 0);
    EXPECT_EQ(dlg.m_xDeviceList->currentText(), "GPS");
    EXPECT_EQ(dlg.m_xChannelList->currentText(), "Longitude");
    EXPECT_EQ(dlg.m_yChannelList->currentText(), "Latitude");

    dlg.m_typeList->setCurrentIndex(1);
    dlg.OnFlagType();
    EXPECT_EQ(dlg.m_xDeviceList->currentText(), "INT");
    EXPECT_EQ(dlg.m_yDeviceList->currentText(), "INT");
    EXPECT_EQ(dlg.m_xChannelList->currentText(), "SHIFT_LON");
    EXPECT_EQ(dlg.m_yChannelList->currentText(), "SHIFT_LAT");

    // "MAP" leaves the choice to the user.
    dlg.m_typeList->setCurrentIndex(2);
    dlg.OnFlagType();
    EXPECT_EQ(dlg.m_xChannelList->currentText(), "SHIFT_LON");
    dlg.m_xDeviceList->setCurrentIndex(2);
    dlg.OnXDevice();
    EXPECT_EQ(Items(dlg.m_xChannelList), QStringList{"mag1"});
    EXPECT_TRUE(log.texts.empty());

    // Prefixes ignore letter case; a prefix not found keeps the first channel.
    CPrintFlagDlg other;
    // Two devices fit; the first in the catalogue is taken, hence LONG and not Lon.
    other.m_catalogue.AddDevice("gps", 0, {"LONG", "lat"});
    other.m_catalogue.AddDevice("Gps", 0, {"x", "Lon"});
    other.Start();
    EXPECT_EQ(other.m_xChannelList->currentText(), "LONG");
    EXPECT_EQ(other.m_yChannelList->currentText(), "lat");
    CPrintFlagDlg noLat;
    noLat.m_catalogue.AddDevice("mag", 0, {"a"});
    noLat.m_catalogue.AddDevice("GPS", 0, {"x", "lon"});
    noLat.Start();
    EXPECT_EQ(noLat.m_xDeviceList->currentText(), "GPS");
    EXPECT_EQ(noLat.m_xChannelList->currentText(), "lon");
    EXPECT_EQ(noLat.m_yChannelList->currentText(), "x");
}

TEST(FlagDialog, WrongCapitalsOfferNoGpsAndCannotAdjust)
{
    MessageLog log;
    CPrintFlagDlg dlg;
    dlg.m_catalogue.AddDevice("gPS", 0, {"Lon", "Lat"});
    dlg.m_catalogue.AddDevice("mag", 0, {"mag1"});
    dlg.Start();
    EXPECT_EQ(Items(dlg.m_typeList), QStringList{"MAP"});
    // Should a "GPS" entry be chosen all the same, nothing is adjusted.
    dlg.m_typeList->addItem("GPS");
    dlg.m_typeList->setCurrentIndex(1);
    dlg.OnFlagType();
    EXPECT_EQ(log.texts, std::vector<std::string>{
                             "Could not adjust device / channels automatically.\n Please specify X- Y- positions manually"});
    EXPECT_EQ(dlg.m_xDeviceList->currentIndex(), 0);
}

TEST(FlagDialog, OkNeedsANameAndNamesTheChosenChannels)
{
    MessageLog log;
    CPrintFlagDlg dlg;
    dlg.m_catalogue = Devices();
    dlg.m_flagType = 2;
    dlg.Start();
    EXPECT_EQ(dlg.m_xDeviceList->currentText(), "GPS");
    EXPECT_EQ(dlg.m_xChannelList->currentIndex(), 0);
    // Refused for want of a name: the result remains Rejected, the value a QDialog starts with.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(log.texts, std::vector<std::string>{"Please enter your flag name."});
    dlg.m_nameEdit->setText("Wreck");
    // The x and y devices are chosen independently: x moves to INT here, while y still lists the
    // GPS channels, where index 1 is Longitude.
    dlg.m_xDeviceList->setCurrentIndex(1);
    dlg.OnXDevice();
    dlg.m_xChannelList->setCurrentIndex(2);
    dlg.m_yChannelList->setCurrentIndex(1);
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_xDevice, "INT");
    EXPECT_EQ(dlg.m_xChannel, "SHIFT_LON");
    EXPECT_EQ(dlg.m_yDevice, "GPS");
    EXPECT_EQ(dlg.m_yChannel, "Longitude");
    EXPECT_EQ(dlg.m_flagName, "Wreck");
}

namespace {

struct FlagCall
{
    int calls = 0, type = -9, line = -9;
    double x = 0, y = 0, time = 0;
    std::string name, date, timeText;
};

// Plays the host's callback. ctx is the test's FlagCall and must not be null. The texts are copied
// into strings, so the checks do not depend on the pointers after the call.
int AddFlag(void* ctx, int type, double x, double y, double time, const char* name, const char* date,
            const char* timeText, int line)
{
    auto* call = static_cast<FlagCall*>(ctx);
    ++call->calls;
    call->type = type;
    call->x = x;
    call->y = y;
    call->time = time;
    call->name = name;
    call->date = date;
    call->timeText = timeText;
    call->line = line;
    return 1;
}

// timegm reads the fields as UTC, so the result does not depend on the machine's time zone; tm
// counts years from 1900 and months from 0.
double DataSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<double>(timegm(&t));
}

struct FlagPage
{
    // GPS samples every 10 s over [first, last] of 15 Jan 2021, 10:00 + minutes.
    FlagPage(double firstMinute, double lastMinute) : page(300, 200)
    {
        // In the data x is the seconds since 10:00 divided by 100 and y is minus those seconds, so
        // an expected position can be worked out from the time alone.
        const double base = DataSeconds(2021, 1, 15, 10, 0, 0);
        table.reset(MakeTable("GPS", "Lon Lat", base + 60 * firstMinute, base + 60 * lastMinute, 10,
                              [base](double t) { return std::vector<double>{(t - base) / 100, -(t - base)}; }));
        array.AddInterface(table.get());
        page.interfaceArray = &array;
        page.SetStartTime("10:00:00.000", "01/15/21");
        page.SetStopTime("10:10:00.000", "01/15/21");
        page.SetLineText("12a");
        // EXPECT and not ASSERT, because ASSERT returns from the function, which does not compile
        // in a constructor.
        EXPECT_EQ(page.AddSlot(60, nullptr), 1);
        CollectDeviceCatalogue(&array, catalogue);
    }
    // The page y of a time in minutes after 10:00.
    double YAt(double minute) const
    {
        const CMagSlot* slot = page.GetSlot(0);
        // The page's 10 minutes spread evenly over the area between slotAreaTop and the footer, so
        // minute 5 lies halfway down.
        const double band = page.paperHeight - page.bottomMargin - page.slotAreaTop - page.footerHeight;
        EXPECT_LE(page.slotAreaTop, slot->top);
        return page.slotAreaTop + band * minute / 10;
    }
    // Declared before the array and the page, so it is destroyed after them: members go in reverse
    // order.
    std::unique_ptr<CTableInterface> table; // the array only borrows it
    CInterfaceArray array;
    CMagPage page;
    DeviceCatalogue catalogue;
};

} // namespace

TEST(FlagDialog, SetFlagHandsTheInterpolatedPositionToTheHost)
{
    MessageLog log;
    FlagPage p(0, 10);
    const CMagSlot* slot = p.page.GetSlot(0);
    // 5.25 minutes are 315 s, halfway between the samples at 310 and 320 s. Interpolated, x is 315
    // / 100 = 3.15 and y is -315.
    const double x = (slot->left + slot->right) / 2, y = p.YAt(5.25);
    FlagChoice last;
    FlagCall call;
    WhenModal<CPrintFlagDlg>([](CPrintFlagDlg* d) {
        EXPECT_EQ(d->m_timeLabel->text(), "01/15/21 10:05:15.000");
        EXPECT_EQ(d->m_typeList->currentText(), "GPS");
        d->m_nameEdit->setText("Anchor");
        d->accept();
    });
    EXPECT_EQ(SetFlagCommand(nullptr, p.page, x, y, p.catalogue, last, &AddFlag, &call), 1);
    EXPECT_TRUE(log.texts.empty());
    ASSERT_EQ(call.calls, 1);
    EXPECT_EQ(call.type, 0);
    EXPECT_NEAR(call.x, 3.15, 1e-9);
    EXPECT_NEAR(call.y, -315, 1e-9);
    EXPECT_NEAR(call.time, DataSeconds(2021, 1, 15, 10, 5, 15), 1e-3);
    EXPECT_EQ(call.name, "Anchor");
    EXPECT_EQ(call.date, "01/15/21");
    EXPECT_EQ(call.timeText, "10:05:15.000");
    EXPECT_EQ(call.line, 12);
    EXPECT_EQ(last.xChannel, "Lon");
    EXPECT_EQ(last.yChannel, "Lat");

    // Cancel, a click beside the slots and a missing callback report nothing.
    WhenModal<CPrintFlagDlg>([](CPrintFlagDlg* d) { d->reject(); });
    EXPECT_EQ(SetFlagCommand(nullptr, p.page, x, y, p.catalogue, last, &AddFlag, &call), 0);
    // x = 1 lies beside the slot, so no dialog opens and no WhenModal is armed; one left waiting
    // would act on the next dialog instead.
    EXPECT_EQ(SetFlagCommand(nullptr, p.page, 1, y, p.catalogue, last, &AddFlag, &call), 0);
    WhenModal<CPrintFlagDlg>([](CPrintFlagDlg* d) {
        d->m_nameEdit->setText("B");
        d->accept();
    });
    // AddFlag is passed, but its context is null. The command returns 0 without calling AddFlag,
    // which would write through that pointer.
    EXPECT_EQ(SetFlagCommand(nullptr, p.page, x, y, p.catalogue, last, &AddFlag, nullptr), 0);
    EXPECT_EQ(call.calls, 1);
}

TEST(FlagDialog, NoDataNearTheFlagGivesTheMessage)
{
    MessageLog log;
    // Data only in the first two minutes: a flag at 8 min finds none within 60 s.
    FlagPage p(0, 2);
    const CMagSlot* slot = p.page.GetSlot(0);
    FlagChoice last;
    FlagCall call;
    WhenModal<CPrintFlagDlg>([](CPrintFlagDlg* d) {
        d->m_nameEdit->setText("Late");
        d->accept();
    });
    // The data ends at 2 minutes, 360 s before the flag, so no position can be worked out. The
    // result is -1, distinct from the 0 that a cancel gives.
    EXPECT_EQ(SetFlagCommand(nullptr, p.page, (slot->left + slot->right) / 2, p.YAt(8), p.catalogue, last, &AddFlag,
                             &call),
              -1);
    EXPECT_EQ(log.texts,
              std::vector<std::string>{"Can not interpolate flag position - there is no data near the flag point"});
    EXPECT_EQ(call.calls, 0);
}
