#include "memory_reserve.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace kocli {
namespace {

// Small blocks, below the size malloc maps on its own, so that a block let
// go serves the thread's next small allocation.
constexpr int kBlocks = 64;
constexpr size_t kBlockBytes = 2048;

thread_local void* t_blocks[kBlocks];
thread_local int t_held = 0;

void OnOutOfMemory() {
    // Only cleanup while an exception unwinds is helped: anything else
    // fails as usual and is recorded by its catcher.
    if (std::uncaught_exceptions() > 0 && t_held > 0) {
        std::free(t_blocks[--t_held]);
        return;  // operator new tries again
    }
    throw std::bad_alloc();
}

}  // namespace

void InstallMemoryReserve() {
    std::set_new_handler(OnOutOfMemory);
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
    while (t_held > 0) std::free(t_blocks[--t_held]);
}

}  // namespace kocli
