// The names of the temporary files this process has open, kept where a
// signal handler can reach them: a fixed table of plain character arrays,
// so that removing them needs nothing but unlink().
#pragma once

#include <string>

namespace kocli {

// Records a temporary file's name; returns its slot, or -1 when the table
// is full (the caller then writes without the safety net of the handler).
int RegisterTemporary(const std::string& path);

// Forgets the slot, once the file has been renamed or removed.
void UnregisterTemporary(int slot);

// Removes every recorded file. Async-signal-safe: only atomics and
// unlink().
void RemoveRegisteredTemporaries() noexcept;

}  // namespace kocli
