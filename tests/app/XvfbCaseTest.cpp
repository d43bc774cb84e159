// A case that runs itself again on Xvfb runs there whatever share of the
// cases the process that started it was given.
#include "XvfbCase.h"

#include <gtest/gtest.h>

namespace {

TEST(XvfbCase, TheCaseRunsOnXvfbWhicheverShardItsProcessRuns)
{
    if (!OnX11()) {
        // The second of two shards: the run there holds one case, the first.
        ScopedEnv total("GTEST_TOTAL_SHARDS", "2"), index("GTEST_SHARD_INDEX", "1");
        RunCaseOnXvfb();
        return;
    }
    SUCCEED();
}

} // namespace
