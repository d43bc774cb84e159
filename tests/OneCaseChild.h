#pragma once
// A case that runs one case of this test program again, alone, in a child
// process (--gtest_filter=its name). The share of the cases a runner handed
// this process (ctest or a CI splitting them into shards) is not the child's:
// inherited, it would leave the one case out, and the child would pass, or
// wait, with no test at all.
#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// gtest's shard of the cases, as the environment names it.
inline constexpr const char* kGtestShardVariables[] = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};

// This process's environment ("NAME=value") without the shard, for a child
// made with fork and execve; the parent's own environment stays as it is.
inline std::vector<std::string> EnvironmentWithoutShard()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool shard = false;
        for (const char* name : kGtestShardVariables)
            shard = shard || (std::strncmp(*e, name, std::strlen(name)) == 0 && (*e)[std::strlen(name)] == '=');
        if (!shard)
            env.emplace_back(*e);
    }
    return env;
}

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
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};
