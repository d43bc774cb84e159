// Saved slot layouts and cross-track layouts replace an earlier file only
// when whole.
#include "ChartTestSupport.h"
#include "FileTestSupport.h"
#include "ScriptedDevice.h"

#include "display/PluginCrossTrackWindow.h"
#include "display/SlotWnd.h"

#include <gtest/gtest.h>

// Hands two savers to one shared check, each taking a path and trying to write its layout there.
// The slots get their device before the coil slots are made, and the cross-track window must have
// its library loaded.
TEST(KeptFiles, DisplayLayoutsKeepTheEarlierFile)
{
    TestChartContext context;
    CScriptedDevice device(3);
    CSlotWnd slots;
    slots.Attach(&device);
    slots.CreateCoilSlots(9);
    CPluginCrossTrack crossTrack;
    ASSERT_EQ(crossTrack.IsLoaded(), 1);
    // The cross-track saver returns -1 whatever happens, so its failure has to show in the
    // expected message.
    ExpectEarlierFilesStay({
        {"slot layout", [&](const std::string& path) { return slots.SaveLayoutFile(path) ? 1 : 0; }, "", ""},
        {"cross-track layout",
         [&](const std::string& path) {
             crossTrack.m_askSavePath = [&](std::string& description) {
                 description = "Harbour approach";
                 return path;
             };
             crossTrack.OnSaveLayout();
             return -1;
         },
         "Can not write the layout file {path}", "Can not write the layout file {path}"},
    });
}
