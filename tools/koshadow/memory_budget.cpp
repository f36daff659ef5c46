#include "memory_budget.h"

#include <algorithm>
#include <chrono>

namespace kocli {

bool MemoryBudget::Acquire(uint64_t bytes, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    // The stop is a flag set from a signal handler: it is polled.
    while (!(serving_ == ticket && (used_ == 0 || bytes <= total_ - std::min(used_, total_)))) {
        // After a stop no image is admitted that waits: every asker
        // behind this one sees the stop as well.
        if (stop.load()) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    used_ += bytes;
    ++serving_;
    changed_.notify_all();
    return true;
}

void MemoryBudget::Release(uint64_t bytes) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= std::min(bytes, used_);
    }
    changed_.notify_all();
}

}  // namespace kocli
