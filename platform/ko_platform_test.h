// Test hooks of the platform layer: counters of what is held, failure
// injection, and a way to press Esc or queue keyboard messages on every
// system. Counters and failure injection are process-wide; the key state
// and the message queue belong to the calling thread.
#pragma once

#include <cstdint>

namespace ko::plat::test {

// Blocks of both heaps that are allocated and not freed, and the locks held
// on them.
int32_t LiveBlocks();
int32_t HeldLocks();

// Unlocks of a block that held no lock (or of a handle that is no block):
// each is a fault of the caller, counted since the process began, as the
// live blocks are; Reset leaves the count as it is.
int32_t UnlocksWithoutLock();

// Make the nth allocation (GlobalAlloc or LocalAlloc) or the nth lock
// (GlobalLock or LocalLock) from now on fail; 1 = the next one, 0 disarms.
void FailNthAlloc(int32_t n);
void FailNthLock(int32_t n);
int32_t AllocCalls();
int32_t LockCalls();

// Esc down by GetKeyState or by GetAsyncKeyState, on the calling thread.
void SetEscKeyState(bool down);
void SetEscAsyncState(bool down);

// Puts a keyboard message into the calling thread's queue (on Windows a real
// posted thread message) and counts those still queued in the keyboard range.
void QueueKeyMessage(uint32_t message, uintptr_t wParam);
int32_t QueuedKeyMessages();

// Disarms the failures, zeroes the call counts, releases the keys and empties
// the calling thread's keyboard messages. Live blocks stay alive and
// the count of unlocks without a lock stays.
void Reset();

}  // namespace ko::plat::test
