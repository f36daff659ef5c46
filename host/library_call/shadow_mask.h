// The bytes of a shadow mask as the host reads them: the library's result
// buffer itself, held locked for reading until the mask goes (no copy of
// the shadow beside it), or bytes of the host's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ko32base.h"
#include "picture/owned_buffer.h"

namespace ko::host {

class ShadowMask {
  public:
    ShadowMask() = default;
    ShadowMask(const ShadowMask&) = delete;
    ShadowMask& operator=(const ShadowMask&) = delete;
    ShadowMask(ShadowMask&& o) noexcept { Take(o); }
    ShadowMask& operator=(ShadowMask&& o) noexcept {
        if (this != &o) {
            Drop();
            Take(o);
        }
        return *this;
    }
    ~ShadowMask() { Drop(); }

    // Bytes of the host's own, in place of what was held.
    ShadowMask& operator=(std::vector<uint8_t>&& bytes) {
        Drop();
        own_ = std::move(bytes);
        return *this;
    }

    // Takes the library's 8-bit result of `bytes` bytes and locks it for
    // reading. False, the buffer left to the caller and the mask empty,
    // when it is not such a buffer or cannot be locked.
    bool Hold(OwnedBuffer& result, size_t bytes) {
        Drop();
        BUFINFO info{};
        uint8_t* bits = nullptr;
        if (!buf32GetInfo(result.Get(), &info) || info.nBitCount != 8 || info.nRowBytes != info.nWidth ||
            static_cast<size_t>(info.nWidth) * static_cast<size_t>(info.nHeight) != bytes)
            return false;
        if (!buf32Lock(result.Get(), BUF32_LOCK_READ, &bits) || !bits) return false;
        held_ = result.Release();
        bits_ = bits;
        size_ = bytes;
        return true;
    }

    const uint8_t* data() const { return held_ ? bits_ : own_.data(); }
    size_t size() const { return held_ ? size_ : own_.size(); }
    bool empty() const { return size() == 0; }
    const uint8_t& operator[](size_t i) const { return data()[i]; }

  private:
    void Drop() {
        if (held_) {
            buf32Unlock(held_);
            buf32Free(held_);
        }
        held_ = 0;
        bits_ = nullptr;
        size_ = 0;
        std::vector<uint8_t>().swap(own_);
    }
    void Take(ShadowMask& o) {
        held_ = std::exchange(o.held_, 0);
        bits_ = std::exchange(o.bits_, nullptr);
        size_ = std::exchange(o.size_, 0);
        own_ = std::move(o.own_);
        o.own_.clear();
    }

    HKOBUF held_ = 0;
    const uint8_t* bits_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> own_;
};

}  // namespace ko::host
