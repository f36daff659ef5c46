// The handle table behind the buffer service.
//
// A handle is (generation << kIndexBits) | (slot + 1). Freeing a buffer bumps
// its slot's generation, so the old handle no longer matches and every call
// with it fails instead of touching another buffer's memory. A slot that has
// used up its generations is never used again, so no handle is ever issued
// twice. Buffers are held
// by shared_ptr: an operation takes its own reference under the table's
// mutex and then works without it, so long copies and resamples on one
// thread never block the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ko32base.h"
#include "ko32base_test.h"  // the operation numbers

namespace ko32base {

// Gives pixel memory back: a large block is kept for the next buffer of
// about its size (see TakePixels) unless `keep` is false, anything else is
// freed.
void ReleasePixels(uint8_t* p, size_t capacity, bool keep = true);

struct PixelDeleter {
    size_t capacity;
    bool keep = true;  // false: the block goes back to the system
    void operator()(uint8_t* p) const { ReleasePixels(p, capacity, keep); }
};

struct Buffer {
    int32_t bitCount = 0;
    int32_t bytesPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t kind = 0;
    size_t rowBytes = 0;
    size_t bytes = 0;
    std::atomic<int32_t> locks{0};
    std::unique_ptr<uint8_t, PixelDeleter> pixels{nullptr, PixelDeleter{0}};

    uint8_t* Row(int32_t y) const { return pixels.get() + static_cast<size_t>(y) * rowBytes; }
};

using BufferRef = std::shared_ptr<Buffer>;

// Makes a buffer of the given depth and size, with zeroed pixels when
// `zero` is set and pixels of no promised value otherwise; null when
// the depth is not 8, 24 or 32, a size is below 1, the byte count does not
// fit a signed 32-bit integer, or memory runs out.
BufferRef MakeBuffer(int32_t bitCount, int32_t width, int32_t height, int32_t kind, bool zero = true);

// Enters a buffer into the table; 0 when the table is full.
HKOBUF Insert(BufferRef buffer);
// The buffer a handle names, or null for 0, stale and unknown handles.
BufferRef Find(HKOBUF handle);
// Removes a buffer from the table; false for a handle that names none. With
// `keep` false its pixel memory goes back to the system, not to the blocks
// kept for reuse.
bool Remove(HKOBUF handle, bool keep = true);

// Bookkeeping for the test hooks, which only the test variant of the
// service (KO32BASE_TEST_HOOKS) keeps; the shipped one compiles it away.
#if defined(KO32BASE_TEST_HOOKS)
void BufferAdded();
void BufferRemoved();
void LockTaken();
void LocksReleased(int32_t n);
// Counts one call of an operation; true when the test hooks chose this call
// to fail.
bool ShouldFail(int32_t op);
#else
inline void BufferAdded() {}
inline void BufferRemoved() {}
inline void LockTaken() {}
inline void LocksReleased(int32_t) {}
inline bool ShouldFail(int32_t) {
    return false;
}
#endif

}  // namespace ko32base
