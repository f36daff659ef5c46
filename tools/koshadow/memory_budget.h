// One memory budget for a whole run: images made at once under -j are
// admitted from their forecasts, so that together they stay within it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kocli {

class MemoryBudget {
  public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Waits until `bytes` fit beside what the admitted images hold, in the
    // order the images asked; one larger than the whole budget waits until
    // it runs alone. False when a stop came first.
    bool Acquire(uint64_t bytes, const std::atomic<bool>& stop);
    void Release(uint64_t bytes) noexcept;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint64_t total_;
    uint64_t used_ = 0;
    uint64_t nextTicket_ = 0;  // the next asker's place in the queue
    uint64_t serving_ = 0;     // the place admitted next
};

// One image's share of a budget, given back when the object goes. An
// image asks once; a later ask of the same image is granted at once.
class Admission {
  public:
    explicit Admission(MemoryBudget* budget) : budget_(budget) {}
    ~Admission() {
        if (budget_ && held_) budget_->Release(held_);
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // False when a stop came while waiting.
    bool Take(uint64_t bytes, const std::atomic<bool>& stop) {
        if (!budget_ || asked_) return true;
        asked_ = true;
        if (!budget_->Acquire(bytes, stop)) return false;
        held_ = bytes;
        return true;
    }

  private:
    MemoryBudget* budget_;
    uint64_t held_ = 0;
    bool asked_ = false;
};

}  // namespace kocli
