// The progress bar on standard error, fed by the library's progress
// callback; the callback answers 0, which stops the shadow, once a stop
// signal came (signals.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "koshadow.h"
#include "signals.h"

namespace kocli {

// Whether standard error is a terminal.
bool StderrIsTerminal();

// A bar for a run of `items` images. Each image gets its share of the run
// as its PROGRESSINFO range; the bar shows the sum over all images, so
// images made at the same time on several threads add up.
class ProgressBar {
  public:
    // A bar that is merely enabled appears only once the run has taken a
    // moment, so quick runs do not flicker; an immediate one draws at once.
    ProgressBar(bool enabled, size_t items, bool immediate = false);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // The record to hand to the library for image i. Valid while the bar
    // lives. With a part given, the library's steps fill only that part of
    // the image's share (from..to, fractions of it).
    const PROGRESSINFO* Info(size_t item);
    const PROGRESSINFO* Info(size_t item, double from, double to);
    // Image i has come `fraction` (0..1) of its way: its reading, shadow,
    // composite and writing all move the one bar.
    void Advance(size_t item, double fraction);
    // Image i is finished (or failed).
    void Done(size_t item);
    // Writes a line of text to `stream` without mixing it into the bar.
    void Print(std::FILE* stream, const std::string& line);
    // Removes the bar from the terminal.
    void Finish();

  private:
    struct Slot {
        ProgressBar* bar;
        PROGRESSINFO info;
        int32_t start, end;            // the image's share of the run
        std::atomic<int32_t> reached;  // highest value heard, in the run's units
    };
    static int32_t KOSHADOW_CALLBACK OnProgress(int32_t code, int32_t value, int32_t reserved,
                                                intptr_t lParam);
    void Heard(Slot& slot, int32_t value, int32_t lo, int32_t hi);
    void Draw(bool force);  // with mutex_ held

    static constexpr int32_t kScale = 100000;  // the run's length in progress units
    bool enabled_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::atomic<int64_t> total_{0};  // units reached over all images
    std::atomic<size_t> done_{0};
    std::mutex mutex_;
    bool shown_ = false;
    int lastPermille_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::chrono::steady_clock::time_point showFrom_{};
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace kocli
