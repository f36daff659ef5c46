// Runs a test's engines at one thread count: set for the life of the object,
// the setting before it put back after.
#pragma once

#include "koshadow_threads.h"

namespace kotest {

// One thread, a few, a count that leaves a short last band, and more
// threads than this machine's CI has cores.
inline constexpr int32_t kThreadCounts[] = {1, 2, 3, 7, 16};

class ThreadCount {
  public:
    explicit ThreadCount(int32_t n) : before_(koSetThreadCount(n)) {}
    ~ThreadCount() { koSetThreadCount(before_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

  private:
    int32_t before_;
};

}  // namespace kotest
