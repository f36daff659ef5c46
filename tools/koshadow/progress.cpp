/*
 * Draws one bar on standard error for images that may advance on several threads. The run is a
 * scale of 100000 units cut into one slot per image. Library callbacks and Advance both go through
 * Heard, which raises the slot's mark and adds the gain to total_, while Done fills up what is
 * left. Draw turns total_ into text under mutex_, which Print and Finish also take so that lines
 * and bar do not mix.
 */
#include "progress.h"

#include <algorithm>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kocli {

namespace {

// Blanks the bar's line (plain spaces: no terminal escapes needed).
void ClearLine() {
    std::fprintf(stderr, "\r%60s\r", "");
}

}  // namespace

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(bool enabled, size_t items, bool immediate) : enabled_(enabled) {
    started_ = std::chrono::steady_clock::now();
    showFrom_ = started_ + std::chrono::milliseconds(immediate ? 0 : 300);
    slots_.reserve(items);
    for (size_t i = 0; i < items; ++i) {
        // Each slot is allocated by itself because the library's record and lParam hold its
        // address, which must not move.
        auto slot = std::make_unique<Slot>();
        slot->bar = this;
        slot->info.bCheckEsc = 0;
        slot->info.pfnProgress = &ProgressBar::OnProgress;
        slot->info.lParam = reinterpret_cast<intptr_t>(slot.get());
        // Both ends come from the same formula, so neighbours meet without gaps: 3 images get
        // 0..33333, 33333..66666 and 66666..100000. With no items the loop, and so the division,
        // never runs.
        slot->info.nStartPercent = static_cast<int32_t>(
            static_cast<int64_t>(kScale) * static_cast<int64_t>(i) / static_cast<int64_t>(items));
        slot->info.nEndPercent = static_cast<int32_t>(
            static_cast<int64_t>(kScale) * static_cast<int64_t>(i + 1) / static_cast<int64_t>(items));
        // Keeps the full share, as Info may narrow the range in the record.
        slot->start = slot->info.nStartPercent;
        slot->end = slot->info.nEndPercent;
        slot->reached.store(slot->info.nStartPercent);
        slots_.push_back(std::move(slot));
    }
}

ProgressBar::~ProgressBar() {
    Finish();
}

const PROGRESSINFO* ProgressBar::Info(size_t item) {
    return Info(item, 0.0, 1.0);
}

// Rewrites the slot's one record, so a pointer from an earlier call for this item sees the new
// range too. For the share 33333..66666, the part 0.25..0.75 becomes 41666..58332.
const PROGRESSINFO* ProgressBar::Info(size_t item, double from, double to) {
    Slot& slot = *slots_[item];
    const double span = slot.end - slot.start;
    slot.info.nStartPercent = slot.start + static_cast<int32_t>(span * from);
    slot.info.nEndPercent = slot.start + static_cast<int32_t>(span * to);
    return &slot.info;
}

void ProgressBar::Advance(size_t item, double fraction) {
    Slot& slot = *slots_[item];
    const double f = std::min(std::max(fraction, 0.0), 1.0);
    const int32_t v = slot.start + static_cast<int32_t>((slot.end - slot.start) * f);
    Heard(slot, v, slot.start, slot.end);
}

int32_t KOSHADOW_CALLBACK ProgressBar::OnProgress(int32_t code, int32_t value, int32_t, intptr_t lParam) {
    auto* slot = reinterpret_cast<Slot*>(lParam);
    // Other codes do not move the bar, but still get the answer below and so can stop the work.
    if (code == PROGRESS_STEP || code == PROGRESS_END)
        slot->bar->Heard(*slot, value, slot->info.nStartPercent, slot->info.nEndPercent);
    return g_cancel.load() ? 0 : 1;
}

void ProgressBar::Heard(Slot& slot, int32_t value, int32_t lo, int32_t hi) {
    // A floor shadow is drawn and then blurred over the same range, so the
    // value may start again from the beginning; the bar never moves back.
    const int32_t v = std::min(std::max(value, lo), hi);
    int32_t prev = slot.reached.load();
    // A failed exchange reloads prev, so the loop ends once v is stored or another thread has gone
    // as far. After a success prev holds the old mark: going from 100 to 150 adds 50, and a later
    // 120 adds nothing.
    while (v > prev && !slot.reached.compare_exchange_weak(prev, v)) {
    }
    if (v <= prev) return;
    total_.fetch_add(v - prev);
    if (!enabled_) return;
    // A thread that finds the bar busy skips drawing instead of waiting; its units are already in
    // total_ for the next draw.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) Draw(false);
}

void ProgressBar::Done(size_t item) {
    Slot& slot = *slots_[item];
    // The exchange takes whatever was still missing, so a failed image also counts in full. Call
    // once per item, since done_ rises each time.
    const int32_t prev = slot.reached.exchange(slot.end);
    if (slot.end > prev) total_.fetch_add(slot.end - prev);
    done_.fetch_add(1);
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Draw(false);
}

void ProgressBar::Draw(bool force) {
    // With 45678 units this is 456, shown as 45% and 456 * 30 / 1000 = 13 marks.
    const int permille = static_cast<int>(total_.load() * 1000 / kScale);
    const auto now = std::chrono::steady_clock::now();
    if (!force &&
        (now < showFrom_ || permille == lastPermille_ || now - lastDraw_ < std::chrono::milliseconds(40)))
        return;
    lastPermille_ = permille;
    lastDraw_ = now;
    constexpr int kWidth = 30;
    char bar[kWidth + 1];
    const int filled = permille * kWidth / 1000;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = 0;
    if (slots_.size() > 1) {
        // The time left, from the pace so far.
        char eta[32] = "";
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        // Below 1% the pace says too little, and 0 would divide by zero. At 250 after 20 seconds,
        // 20 * 750 / 250 gives 60, shown as 1:00.
        if (permille >= 10 && permille < 1000) {
            const long left = static_cast<long>(elapsed * (1000 - permille) / permille + 0.5);
            std::snprintf(eta, sizeof eta, "  ETA %ld:%02ld", left / 60, left % 60);
        }
        std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu images%s ", bar, permille / 10, done_.load(),
                     slots_.size(), eta);
    } else
        std::fprintf(stderr, "\r[%s] %3d%%", bar, permille / 10);
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::Print(std::FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) {
        ClearLine();
        shown_ = false;
        // Lets the next Draw repaint the bar even if the share has not changed since.
        lastPermille_ = -1;
    }
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// May be called repeatedly, as the destructor does after an explicit call: with no bar shown it
// does nothing.
void ProgressBar::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) {
        ClearLine();
        std::fflush(stderr);
        shown_ = false;
    }
}

}  // namespace kocli
