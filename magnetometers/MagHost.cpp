/*
 * Gives the magnetometers a host for paths, programs and settings: the installed one, or a
 * built-in default while none is installed. The pointer is neither owned nor locked.
 */
#include "MagHost.h"

#include "platform/Paths.h"
#include "platform/Process.h"


namespace {

// Without the application nothing starts a vendor tool.
class CNoToolHost : public CMagHost
{
public:
    int GetDoNotConfigureT70() const override { return 1; }
};

CNoToolHost g_defaultHost;
CMagHost* g_host = nullptr;

} // namespace

int CMagHost::BuildAppDataPath(std::string& path, const std::string& folder, const std::string& file)
{
    return ::BuildAppDataPath(path, folder, file);
}

int CMagHost::RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int wait,
                                int* exitCode)
{
    const pid_t pid = SpawnProcess(program, args);
    if (pid < 0)
        return 0;
    int code = 0;
    if (wait)
        WaitForProcess(pid, INFINITE, &code);
    // Without wait, the code handed back is 0, whatever the program returns later; a failed start
    // leaves exitCode untouched.
    if (exitCode)
        *exitCode = code;
    return 1;
}

void SetMagHost(CMagHost* host)
{
    g_host = host;
}

CMagHost& GetMagHost()
{
    return g_host ? *g_host : g_defaultHost;
}
