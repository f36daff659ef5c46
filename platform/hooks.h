// Shared bookkeeping of the platform layer's test hooks, used by both the
// Windows and the stand-in implementation. Only the test variant of the
// layer (KO_PLATFORM_TEST_HOOKS) counts and fails; the shipped one compiles
// every hook away.
#pragma once

#include <cstdint>

namespace ko::plat::hooks {

#if defined(KO_PLATFORM_TEST_HOOKS)

// Count one call; true when this call is the one chosen to fail.
bool AllocShouldFail();
bool LockShouldFail();

void BlockAdded();
void BlockRemoved();
void LockTaken();
void LockReleased();
// An unlock of a block that holds no lock, or of a handle that is no block.
void UnlockWithoutLock();

bool EscKeyStateDown();
bool EscAsyncStateDown();

// Empties the calling thread's keyboard messages; each implementation has one.
void DrainKeyMessages();

#else

inline bool AllocShouldFail() {
    return false;
}
inline bool LockShouldFail() {
    return false;
}
inline void BlockAdded() {}
inline void BlockRemoved() {}
inline void LockTaken() {}
inline void LockReleased() {}
inline void UnlockWithoutLock() {}
inline bool EscKeyStateDown() {
    return false;
}
inline bool EscAsyncStateDown() {
    return false;
}

#endif

}  // namespace ko::plat::hooks
