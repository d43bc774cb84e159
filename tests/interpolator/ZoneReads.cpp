#include "ZoneReads.h"

#include <atomic>
#include <ctime>
#include <dlfcn.h>

namespace {
std::atomic<long> g_zoneReads{0};
}

long ZoneReads()
{
    return g_zoneReads.load();
}

// Every tzset the program's code calls in this binary comes here first.
extern "C" void tzset() noexcept
{
    using Tzset = void (*)();
    static const Tzset library = reinterpret_cast<Tzset>(::dlsym(RTLD_NEXT, "tzset"));
    g_zoneReads.fetch_add(1);
    if (library)
        library();
}
