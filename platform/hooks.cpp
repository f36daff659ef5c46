/*
 * Counts the blocks and locks that the platform's heap functions report, and decides which
 * allocation or lock call fails. The functions in hooks are called from the platform
 * implementation, while those in test arm failures, set the Esc flags and read the counters. Both
 * sides meet in the atomics below, shared by all threads, and in two thread-local key flags.
 */
#include <atomic>

#include "hooks.h"
#include "ko_platform_test.h"

namespace ko::plat {
namespace {

std::atomic<int32_t> g_liveBlocks{0};
std::atomic<int32_t> g_heldLocks{0};
std::atomic<int32_t> g_unlocksWithoutLock{0};
std::atomic<int32_t> g_allocCalls{0};
std::atomic<int32_t> g_lockCalls{0};
std::atomic<int32_t> g_failAllocAt{0};  // absolute call number, 0 = none
std::atomic<int32_t> g_failLockAt{0};
thread_local bool t_escKeyState = false;
thread_local bool t_escAsyncState = false;

// Numbers this call from 1 and compares it with the armed number. Clearing the target by exchange
// makes a failure fire once, and leaves alone a different target stored meanwhile by another
// thread.
bool CountAndCheck(std::atomic<int32_t>& calls, std::atomic<int32_t>& failAt) {
    const int32_t n = calls.fetch_add(1) + 1;
    int32_t target = failAt.load();
    return target != 0 && n == target && failAt.compare_exchange_strong(target, 0);
}

}  // namespace

namespace hooks {
bool AllocShouldFail() {
    return CountAndCheck(g_allocCalls, g_failAllocAt);
}
bool LockShouldFail() {
    return CountAndCheck(g_lockCalls, g_failLockAt);
}
void BlockAdded() {
    ++g_liveBlocks;
}
void BlockRemoved() {
    --g_liveBlocks;
}
void LockTaken() {
    ++g_heldLocks;
}
void LockReleased() {
    --g_heldLocks;
}
void UnlockWithoutLock() {
    ++g_unlocksWithoutLock;
}
bool EscKeyStateDown() {
    return t_escKeyState;
}
bool EscAsyncStateDown() {
    return t_escAsyncState;
}
}  // namespace hooks

namespace test {
int32_t LiveBlocks() {
    return g_liveBlocks.load();
}
int32_t HeldLocks() {
    return g_heldLocks.load();
}
int32_t UnlocksWithoutLock() {
    return g_unlocksWithoutLock.load();
}
void FailNthAlloc(int32_t n) {
    // Turns a relative n into an absolute call number: with 10 calls counted, n = 3 arms call 13.
    g_failAllocAt = n > 0 ? g_allocCalls.load() + n : 0;
}
void FailNthLock(int32_t n) {
    g_failLockAt = n > 0 ? g_lockCalls.load() + n : 0;
}
int32_t AllocCalls() {
    return g_allocCalls.load();
}
int32_t LockCalls() {
    return g_lockCalls.load();
}
void SetEscKeyState(bool down) {
    t_escKeyState = down;
}
void SetEscAsyncState(bool down) {
    t_escAsyncState = down;
}
void Reset() {
    // Targets are cleared before the counts, so that restarted numbering cannot run into an old
    // target.
    g_failAllocAt = 0;
    g_failLockAt = 0;
    g_allocCalls = 0;
    g_lockCalls = 0;
    t_escKeyState = false;
    t_escAsyncState = false;
    hooks::DrainKeyMessages();
}
}  // namespace test

}  // namespace ko::plat
