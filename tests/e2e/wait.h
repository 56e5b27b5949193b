#pragma once
// Polling with a deadline for code without Qt's event loop; Qt tests use
// QTRY_VERIFY_WITH_TIMEOUT / QTRY_COMPARE_WITH_TIMEOUT instead.

#include <chrono>
#include <thread>

namespace e2e {

// Calls predicate until it returns true or timeout has passed; returns its last answer.
// The predicate is always asked once more at the deadline, so a slow machine that gets
// there late still sees a condition that has come true.
template <class Predicate>
bool waitFor(Predicate&& predicate, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

}  // namespace e2e
