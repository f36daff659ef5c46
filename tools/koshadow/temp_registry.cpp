#include "temp_registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kocli {
namespace {

// One slot per image written at once; -j is at most 1024, and the demo
// writes one file.
constexpr int kSlots = 1040;
constexpr size_t kPathMax = 4096;

enum : int { kFree = 0, kFilling = 1, kHeld = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathMax];
};

Slot g_slots[kSlots];

}  // namespace

int RegisterTemporary(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(kHeld);
        return i;
    }
    return -1;
}

void UnregisterTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree);
}

void RemoveRegisteredTemporaries() noexcept {
    for (Slot& s : g_slots) {
        int expected = kHeld;
        // Taken for good: a slot emptied here is not handed out again, as
        // the process is about to end.
        if (s.state.compare_exchange_strong(expected, kFilling)) {
#if defined(_WIN32)
            _unlink(s.path);
#else
            unlink(s.path);
#endif
        }
    }
}

}  // namespace kocli
