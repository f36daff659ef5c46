// The counters and failure injection of the service's test variant.
#include <array>
#include <atomic>

#include "buffer_table.h"

namespace ko32base {
namespace {

std::atomic<int32_t> g_liveBuffers{0};
std::atomic<int32_t> g_heldLocks{0};
std::array<std::atomic<int32_t>, BUF32_OP_COUNT> g_calls{};
// Absolute call number at which ShouldFail answers true for that operation; 0 means none.
std::array<std::atomic<int32_t>, BUF32_OP_COUNT> g_failAt{};

}  // namespace

void BufferAdded() {
    ++g_liveBuffers;
}
void BufferRemoved() {
    --g_liveBuffers;
}
void LockTaken() {
    ++g_heldLocks;
}
void LocksReleased(int32_t n) {
    g_heldLocks -= n;
}

bool ShouldFail(int32_t op) {
    const int32_t n = g_calls[op].fetch_add(1) + 1;
    int32_t target = g_failAt[op].load();
    // The exchange clears the target, so one arming fails one call. If another thread stores a
    // different target after the load, the exchange fails and that new target survives.
    return target != 0 && n == target && g_failAt[op].compare_exchange_strong(target, 0);
}

}  // namespace ko32base

using namespace ko32base;

extern "C" {

KO32BASE_API int32_t KO32BASE_CALL buf32TestLiveBuffers(void) {
    return g_liveBuffers.load();
}
KO32BASE_API int32_t KO32BASE_CALL buf32TestHeldLocks(void) {
    return g_heldLocks.load();
}

KO32BASE_API void KO32BASE_CALL buf32TestFailNth(int32_t nOp, int32_t n) {
    if (nOp < 0 || nOp >= BUF32_OP_COUNT) return;
    // The target counts on from the calls already made: after 5 calls, n = 2 stores 7. Zero or a
    // negative n disarms.
    g_failAt[nOp] = n > 0 ? g_calls[nOp].load() + n : 0;
}

KO32BASE_API int32_t KO32BASE_CALL buf32TestCallCount(int32_t nOp) {
    return nOp >= 0 && nOp < BUF32_OP_COUNT ? g_calls[nOp].load() : 0;
}

KO32BASE_API void KO32BASE_CALL buf32TestReset(void) {
    for (int op = 0; op < BUF32_OP_COUNT; ++op) {
        // Disarm before zeroing the count, or a call counted from zero could meet the old target.
        g_failAt[op] = 0;
        g_calls[op] = 0;
    }
}

}  // extern "C"
