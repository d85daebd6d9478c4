#pragma once

#include <chrono>
#include <thread>

namespace tavrin::test {

// Polls predicate until it holds or timeout has passed; returns whether it held. The predicate
// is tried once more at the deadline, so a slow machine never loses a condition that became
// true during the last pause.
template <typename Predicate>
bool wait_until(Predicate&& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
  }
}

}  // namespace tavrin::test
