#pragma once
// The main thread's side of Synchronize for tests without an event loop.

#include "platform/Classes.h"

#include <chrono>
#include <functional>
#include <thread>

// Runs queued Synchronize calls on this (the main) thread until done() holds; false
// when that takes longer than a generous bound.
inline bool ServeUntil(const std::function<bool()>& done,
                       std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!CheckSynchronize())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}
