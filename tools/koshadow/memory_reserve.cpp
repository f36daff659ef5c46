#include "memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kocli {
namespace {

// Small blocks, below the size malloc maps on its own, so that a block let
// go serves the thread's next small allocation.
constexpr int kBlocks = 64;
constexpr size_t kBlockBytes = 2048;
// The allocations a block may serve: the nodes, strings and scratch of
// JSON values and the like. A few blocks let go for one of them are
// enough; more would only empty the reserve.
constexpr size_t kSmall = kBlockBytes - 64;
constexpr int kTriesPerAllocation = 3;

std::atomic<bool> g_installed{false};
thread_local void* t_blocks[kBlocks];
thread_local int t_held = 0;

// Lets one of this thread's blocks go; false when none is held.
bool LetOneGo() noexcept {
    if (t_held == 0) return false;
    std::free(t_blocks[--t_held]);
    return true;
}

}  // namespace

void InstallMemoryReserve() {
    g_installed.store(true);
    RefillMemoryReserve();
}

void RefillMemoryReserve() noexcept {
    while (t_held < kBlocks) {
        void* block = std::malloc(kBlockBytes);
        if (!block) return;
        t_blocks[t_held++] = block;
    }
}

void ReleaseMemoryReserve() noexcept {
    while (LetOneGo()) {
    }
}

RecordScope::RecordScope() noexcept {
    RefillMemoryReserve();
    ready_ = t_held == kBlocks;
}

// The allocation behind every new expression of the process, the libraries'
// included: as the standard one, but a small one that finds no memory first
// lets blocks of the reserve go.
void* Allocate(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    int tries = 0;
    for (;;) {
        if (void* p = std::malloc(bytes)) return p;
        if (bytes <= kSmall && tries < kTriesPerAllocation && g_installed.load(std::memory_order_relaxed) &&
            LetOneGo()) {
            ++tries;
            continue;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace kocli

void* operator new(std::size_t bytes) {
    return kocli::Allocate(bytes);
}

void* operator new[](std::size_t bytes) {
    return kocli::Allocate(bytes);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

// The forms that answer null, so that every block the default delete frees
// came from the same allocation.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return kocli::Allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return kocli::Allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
