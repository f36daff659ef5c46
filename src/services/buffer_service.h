// Our side of the buffer service: scoped ownership of buffers and locks, so
// that every path out of a routine gives back what it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ko32base.h"
#include "ko32base_memory.h"

namespace ko {

// A buffer that the current call owns; freed when the owner goes out of
// scope unless handed over with Release().
class OwnedBuffer {
  public:
    OwnedBuffer() = default;
    explicit OwnedBuffer(HKOBUF h) : h_(h) {}
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    OwnedBuffer(OwnedBuffer&& other) noexcept : h_(std::exchange(other.h_, 0)) {}
    ~OwnedBuffer() { Reset(); }

    HKOBUF get() const { return h_; }
    // For a service call that creates the buffer; any buffer held is freed first.
    HKOBUF* Out() {
        Reset();
        return &h_;
    }
    HKOBUF Release() { return std::exchange(h_, 0); }
    void Reset() {
        if (h_) buf32Free(std::exchange(h_, 0));
    }
    // Frees the buffer, its memory going back to the system rather than
    // kept for the next buffer of its size.
    void GiveBack() {
        if (h_) buf32FreeToSystem(std::exchange(h_, 0));
    }

  private:
    HKOBUF h_ = 0;
};

// A lock on a buffer, held until the end of the scope or Unlock().
class BufferLock {
  public:
    BufferLock(HKOBUF h, int32_t mode) : h_(h) {
        if (!buf32Lock(h, mode, &bits_)) {
            h_ = 0;
            bits_ = nullptr;
        }
    }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;
    ~BufferLock() { Unlock(); }

    bool ok() const { return h_ != 0; }
    uint8_t* bits() const { return bits_; }
    void Unlock() {
        if (h_) buf32Unlock(std::exchange(h_, 0));
        bits_ = nullptr;
    }

  private:
    HKOBUF h_;
    uint8_t* bits_ = nullptr;
};

// The address of row 0 of a locked buffer of `height` rows of `rowBytes`
// bytes, in *base when its rows lie where a gap-free layout puts them (the
// first and the last row are checked) and null otherwise, so that each row
// is then asked of the buffer service. False when the service refuses an
// address.
inline bool GapFreeRowBase(HKOBUF buffer, size_t rowBytes, int32_t height, uint8_t** base) {
    *base = nullptr;
    uint8_t* first = buf32PointAddr(buffer, 0, 0);
    uint8_t* last = first ? buf32PointAddr(buffer, 0, height - 1) : nullptr;
    if (!last) return false;
    if (last == first + static_cast<size_t>(height - 1) * rowBytes) *base = first;
    return true;
}

}  // namespace ko
