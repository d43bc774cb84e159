#pragma once
// Waits for a condition with a generous bound, never for a fixed time. Needs
// no test framework, so the benches use it too.
#include <chrono>
#include <functional>
#include <thread>

// True once done() holds; false when ms ran out first.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the pause between looks, not a wait for a result
    }
    return true;
}
