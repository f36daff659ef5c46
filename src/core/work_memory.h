// Scoped blocks of the platform heaps, so that every path gives back the
// memory it took.
#pragma once

#include <cstddef>
#include <utility>

#include "ko_platform.h"

namespace ko {

// A fixed, zero-initialised block of the global heap.
class FixedBlock {
  public:
    explicit FixedBlock(size_t bytes) : h_(plat::GlobalAlloc(plat::kGptr, bytes)) {}
    FixedBlock(const FixedBlock&) = delete;
    FixedBlock& operator=(const FixedBlock&) = delete;
    ~FixedBlock() {
        if (h_) plat::GlobalFree(h_);
    }
    bool ok() const { return h_ != nullptr; }
    template <typename T = unsigned char>
    T* get() const {
        return static_cast<T*>(h_);
    }

  private:
    plat::HGLOBAL h_;
};

// A movable, zero-initialised block of the global or local heap, locked for
// the life of the object. ok() is false when either the allocation or the
// lock failed; what was taken is given back either way.
template <bool kLocal>
class MovableBlock {
  public:
    explicit MovableBlock(size_t bytes)
        : h_(kLocal ? plat::LocalAlloc(plat::kLhnd, bytes) : plat::GlobalAlloc(plat::kGhnd, bytes)) {
        if (h_) p_ = kLocal ? plat::LocalLock(h_) : plat::GlobalLock(h_);
    }
    MovableBlock(const MovableBlock&) = delete;
    MovableBlock& operator=(const MovableBlock&) = delete;
    ~MovableBlock() {
        if (!h_) return;
        if (p_) kLocal ? plat::LocalUnlock(h_) : plat::GlobalUnlock(h_);
        kLocal ? (void)plat::LocalFree(h_) : (void)plat::GlobalFree(h_);
    }
    bool allocated() const { return h_ != nullptr; }
    bool ok() const { return p_ != nullptr; }
    template <typename T = unsigned char>
    T* get() const {
        return static_cast<T*>(p_);
    }

  private:
    void* h_;
    void* p_ = nullptr;
};

using GlobalMovableBlock = MovableBlock<false>;
using LocalMovableBlock = MovableBlock<true>;

}  // namespace ko
