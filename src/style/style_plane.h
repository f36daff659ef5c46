// Planes of 16-bit levels (8.8 fixed point: 255 is 65280) and other work
// arrays of the style room, taken from the global heap without a zero-fill
// and given back on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "ko_platform.h"

namespace ko {

// One level of an 8-bit mask in the planes' fixed point.
constexpr int32_t kLevelOne = 256;
constexpr int32_t kLevelFull = 255 * kLevelOne;

template <typename T>
class WorkArray {
  public:
    WorkArray() = default;
    explicit WorkArray(size_t count) { Take(count); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    ~WorkArray() { Free(); }

    // Takes count elements (the old ones are given back first); false when
    // the count does not fit or the heap refuses.
    bool Take(size_t count) {
        Free();
        if (count == 0) count = 1;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
        h_ = plat::GlobalAlloc(plat::kGmemFixed, count * sizeof(T));
        count_ = h_ ? count : 0;
        return h_ != nullptr;
    }
    bool ok() const { return h_ != nullptr; }
    T* get() const { return static_cast<T*>(h_); }
    // The elements taken (0 when none are).
    size_t size() const { return count_; }
    void Free() {
        if (h_) plat::GlobalFree(h_);
        h_ = nullptr;
        count_ = 0;
    }
    void Swap(WorkArray& other) {
        std::swap(h_, other.h_);
        std::swap(count_, other.count_);
    }

  private:
    plat::HGLOBAL h_ = nullptr;
    size_t count_ = 0;
};

// A width x height plane of 16-bit levels, rows without gaps.
struct Plane {
    WorkArray<uint16_t> data;
    int32_t width = 0;
    int32_t height = 0;

    bool Take(int32_t w, int32_t h) {
        width = w;
        height = h;
        return w > 0 && h > 0 && data.Take(size_t(w) * size_t(h));
    }
    uint16_t* Row(int32_t y) const { return data.get() + size_t(y) * size_t(width); }
    void Swap(Plane& other) {
        data.Swap(other.data);
        std::swap(width, other.width);
        std::swap(height, other.height);
    }
};

}  // namespace ko
