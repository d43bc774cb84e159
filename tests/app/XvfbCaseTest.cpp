// A case that runs itself again on Xvfb runs there whatever share of the
// cases the process that started it was given.
#include "XvfbCase.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// Sets an environment variable for a scope, then puts back what was there.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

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
