// Shared bookkeeping of the platform layer's test hooks, used by both the
// Windows and the stand-in implementation.
#pragma once

#include <cstdint>

namespace ko::plat::hooks {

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

}  // namespace ko::plat::hooks
