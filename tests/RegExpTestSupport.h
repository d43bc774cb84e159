#pragma once
// Sentence sets for tests: ".regexp" text written to a file of its own,
// loaded and compiled with the system's regular-expression library.
#include "instruments/configurable/PcreDynWrapper.h"
#include "instruments/configurable/RegExpSet.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Binds the library once for the whole test run.
inline bool BindRegExpLibrary()
{
    static CPcreDynWrapper wrapper;
    static const bool loaded = wrapper.Load("pcre.dll") == 1;
    return loaded;
}

inline std::string WriteTempText(const std::string& text, const std::string& suffix = ".regexp")
{
    static std::atomic<int> counter{0};
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("varnok-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix);
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// The number of entries loaded; compile errors go to errors when given.
inline int LoadSentenceText(CRegExpSet& set, const std::string& text, std::string* errors = nullptr)
{
    BindRegExpLibrary();
    const std::string path = WriteTempText(text);
    const int n = set.Load(path);
    std::filesystem::remove(path);
    std::string e;
    set.CompileAll(e);
    if (errors)
        *errors = e;
    return n;
}
