// Memory held back for cleanup after an allocation failed. A destructor
// that allocates (as a JSON value's does) while an exception unwinds ends
// the process when that allocation fails too; with many images at once
// under a small limit that happens. Each thread holds a few small blocks
// back and lets one go for each allocation that fails while an exception
// unwinds, so that the failure can be recorded.
#pragma once

namespace kocli {

// Installs the handler of failed allocations.
void InstallMemoryReserve();

// Holds this thread's blocks back again, as far as memory allows.
void RefillMemoryReserve() noexcept;

// Gives this thread's blocks back: each thread that refilled calls it
// before it ends.
void ReleaseMemoryReserve() noexcept;

}  // namespace kocli
