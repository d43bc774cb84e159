// The interpolator's output protocol replaces an earlier file only when whole.
#include "FileTestSupport.h"
#include "interpolator/InterpolatorHost.h"
#include "interpolator/dialogs/InterpolatorOutputDlg.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Stands in for the save dialog by answering with a preset path, so the export runs without a
// user.
struct ChosenFile : CInterpolatorHost
{
    std::string path;
    std::string AskSaveFileName(const std::string&, const std::string&, const std::string&, bool) override
    {
        return path;
    }
};

} // namespace

TEST(KeptFiles, OutputProtocolKeepsTheEarlierFile)
{
    ChosenFile host;
    SetInterpolatorHost(&host);
    CInterpolatorOutputDlg dlg;
    dlg.m_settings.fieldNames = {"DATE", "TIME", "MAG1"};
    dlg.show();
    ExpectEarlierFilesStay({
        {"output protocol",
         [&](const std::string& path) {
             // The path must be in place before the click, because the export asks the host for
             // its file name while handling it.
             host.path = path;
             dlg.m_protocolButton->click();
             return -1;
         },
         "Can not open output file. Please check file name and path.",
         "Can not open output file. Please check file name and path.", "Show exported file in notepad?"},
    });
    // The host is a local object, so it is unregistered before it goes out of scope; otherwise
    // later tests would reach a dangling pointer.
    SetInterpolatorHost(nullptr);
}
