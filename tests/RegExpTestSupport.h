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

// The test run's binding; made first (in main), so it is the one the
// regular-expression calls use.
inline CPcreDynWrapper& TestRegExpWrapper()
{
    static CPcreDynWrapper wrapper;
    return wrapper;
}

// Binds the library, as the program does at start-up.
inline bool BindRegExpLibrary()
{
    CPcreDynWrapper& wrapper = TestRegExpWrapper();
    if (!wrapper.IsLoaded())
        wrapper.Load("pcre.dll");
    return wrapper.IsLoaded();
}

// For the cases that show the program without the library.
inline void UnbindRegExpLibrary() { TestRegExpWrapper().Unload(); }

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
