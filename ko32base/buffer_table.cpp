#include "buffer_table.h"

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace ko32base {
namespace {

constexpr int kIndexBits = 18;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxSlots = kIndexMask;  // slot + 1 must fit the index bits
constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;

struct Slot {
    BufferRef buffer;
    uint32_t generation = 1;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;  // reused oldest first, to spread generations
    size_t freeHead = 0;
};

Table& TheTable() {
    static auto* table = new Table();  // never destroyed: hosts may free buffers at exit
    return *table;
}

// Large pixel blocks are kept for reuse: shadows are made again and again at
// the same few sizes, and a kept block costs nothing to take again (or one
// clearing, when zeros are asked for) against the page faults of fresh
// memory. A few blocks at most are kept, within a fixed total: enough for
// the buffers of one shadow of an 8192 x 8192 mask. They are kept only
// while the table holds a buffer: a host that has given back every buffer
// is between pictures (or done), and gets the memory back with the last.
constexpr size_t kKeepFrom = size_t{1} << 20;
constexpr size_t kKeepTotal = size_t{768} << 20;
constexpr size_t kKeepBlocks = 6;

struct PixelKeep {
    std::mutex mutex;
    std::vector<std::pair<uint8_t*, size_t>> blocks;  // address, capacity
    size_t total = 0;
};

PixelKeep& Kept() {
    static auto* keep = new PixelKeep();  // never destroyed, like the table
    return *keep;
}

// The buffers the table holds.
std::atomic<int64_t> g_held{0};

// Frees every kept block.
void GiveBackKept() {
    PixelKeep& k = Kept();
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        blocks.swap(k.blocks);
        k.total = 0;
    }
    for (const auto& b : blocks) std::free(b.first);
}

// Memory for `bytes` pixel bytes: a kept block of at least that size and
// at most twice it, or else fresh memory. Zeroed when `zero` is set; else a
// kept block is left as its last buffer left it, and only fresh memory of
// the system is zero.
uint8_t* TakePixels(size_t bytes, bool zero, size_t* capacity) {
    if (bytes >= kKeepFrom) {
        PixelKeep& k = Kept();
        uint8_t* p = nullptr;
        {
            std::lock_guard<std::mutex> lock(k.mutex);
            size_t best = k.blocks.size();
            for (size_t i = 0; i < k.blocks.size(); ++i) {
                const size_t cap = k.blocks[i].second;
                if (cap >= bytes && cap / 2 <= bytes &&
                    (best == k.blocks.size() || cap < k.blocks[best].second))
                    best = i;
            }
            if (best != k.blocks.size()) {
                p = k.blocks[best].first;
                *capacity = k.blocks[best].second;
                k.total -= *capacity;
                k.blocks.erase(k.blocks.begin() + static_cast<ptrdiff_t>(best));
            }
        }
        if (p) {
            if (zero) std::memset(p, 0, bytes);
            return p;
        }
    }
    *capacity = bytes;
    return static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
}

bool Decode(HKOBUF handle, uint32_t* slot, uint32_t* generation) {
    const uint32_t index = handle & kIndexMask;
    if (index == 0) return false;
    *slot = index - 1;
    *generation = handle >> kIndexBits;
    return true;
}

}  // namespace

void ReleasePixels(uint8_t* p, size_t capacity, bool keep) {
    if (!p) return;
    if (keep && capacity >= kKeepFrom && g_held.load() > 0) {
        PixelKeep& k = Kept();
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.blocks.size() < kKeepBlocks && k.total + capacity <= kKeepTotal) {
            try {
                k.blocks.emplace_back(p, capacity);
                k.total += capacity;
                return;
            } catch (const std::bad_alloc&) {
                // No room to list it: it goes back at once.
            }
        }
    }
    std::free(p);
}

BufferRef MakeBuffer(int32_t bitCount, int32_t width, int32_t height, int32_t kind, bool zero) {
    if (bitCount != 8 && bitCount != 24 && bitCount != 32) return nullptr;
    if (width < 1 || height < 1) return nullptr;
    const int64_t bpp = bitCount / 8;
    const int64_t rowBytes = bpp * width;
    const int64_t limit = std::numeric_limits<int32_t>::max();
    if (rowBytes > limit || rowBytes * height > limit) return nullptr;
    BufferRef buffer;
    try {
        buffer = std::make_shared<Buffer>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    size_t capacity = 0;
    uint8_t* pixels = TakePixels(static_cast<size_t>(rowBytes * height), zero, &capacity);
    if (!pixels) return nullptr;
    buffer->pixels = std::unique_ptr<uint8_t, PixelDeleter>(pixels, PixelDeleter{capacity});
    if (!buffer->pixels) return nullptr;
    buffer->bitCount = bitCount;
    buffer->bytesPerPixel = static_cast<int32_t>(bpp);
    buffer->width = width;
    buffer->height = height;
    buffer->kind = kind;
    buffer->rowBytes = static_cast<size_t>(rowBytes);
    buffer->bytes = static_cast<size_t>(rowBytes * height);
    return buffer;
}

HKOBUF Insert(BufferRef buffer) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t slot;
    if (t.freeHead < t.freeSlots.size()) {
        slot = t.freeSlots[t.freeHead++];
        if (t.freeHead > 4096 && t.freeHead * 2 > t.freeSlots.size()) {
            t.freeSlots.erase(t.freeSlots.begin(), t.freeSlots.begin() + static_cast<ptrdiff_t>(t.freeHead));
            t.freeHead = 0;
        }
    } else {
        if (t.slots.size() >= kMaxSlots) return 0;
        slot = static_cast<uint32_t>(t.slots.size());
        try {
            t.slots.emplace_back();
        } catch (const std::bad_alloc&) {
            return 0;  // the buffer goes with `buffer`
        }
    }
    t.slots[slot].buffer = std::move(buffer);
    ++g_held;
    BufferAdded();
    return (t.slots[slot].generation << kIndexBits) | (slot + 1);
}

BufferRef Find(HKOBUF handle) {
    uint32_t slot, generation;
    if (!Decode(handle, &slot, &generation)) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (slot >= t.slots.size() || t.slots[slot].generation != generation) return nullptr;
    return t.slots[slot].buffer;
}

bool Remove(HKOBUF handle, bool keep) {
    uint32_t slot, generation;
    if (!Decode(handle, &slot, &generation)) return false;
    BufferRef doomed;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (slot >= t.slots.size() || t.slots[slot].generation != generation || !t.slots[slot].buffer)
            return false;
        doomed = std::move(t.slots[slot].buffer);
        // A slot whose generation would wrap is retired for good: its old
        // handles might still be held, and must stay stale.
        if (t.slots[slot].generation < kGenerationMask) {
            ++t.slots[slot].generation;
            // Freeing never fails: without room to list the slot as free,
            // it is left unused rather than the buffer kept.
            try {
                t.freeSlots.push_back(slot);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    // A buffer freed while locked takes its locks with it.
    LocksReleased(doomed->locks.exchange(0));
    BufferRemoved();
    const bool last = g_held.fetch_sub(1) == 1;
    // A reference another call still holds frees the pixels with its own.
    if (!keep) doomed->pixels.get_deleter().keep = false;
    doomed.reset();  // its pixels are kept, or go back when it was the last
    if (last) GiveBackKept();
    return true;
}

}  // namespace ko32base
