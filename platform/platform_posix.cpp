// Stand-ins for the Windows heap, keyboard and rectangle functions.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>  // placement new
#include <unordered_map>

#include "hooks.h"
#include "ko_platform.h"
#if defined(KO_PLATFORM_TEST_HOOKS)
#include "ko_platform_test.h"
#endif

namespace ko::plat {
namespace {

// Every block: a header, then the caller's bytes. A fixed block's handle is
// the address of its bytes, a movable block's handle the address of its
// header, so that only a lock gives a movable block's memory, as on Windows.
// Large zero-initialised blocks are mapped straight from the system as fresh
// zero pages, which cost nothing until they are touched, as on Windows; a
// calloc of a block the allocator has reused would clear all of it.
struct Block {
    size_t bytes;
    int32_t locks;
    bool moveable;
    bool local;
    bool mapped;
};
constexpr size_t kHeader = 64;  // keeps the bytes as aligned as calloc's own
constexpr size_t kMapFrom = size_t{1} << 20;
// In checking builds (debug, sanitizers, fuzzing) memory that was not asked
// to be zeroed gets this, so that code relying on zeros it never asked for
// shows up in the tests. Shipped builds leave it as the system gives it: the
// fill wrote every work block twice.
#ifdef KOSHADOW_JUNK_FILL
constexpr unsigned char kJunk = 0xA5;
#endif

std::mutex g_mutex;
// An object, not a leaked pointer: a host that loads and unloads the library
// at run time gets it back with the library.
std::unordered_map<void*, Block*>& Registry() {
    static std::unordered_map<void*, Block*> registry;
    return registry;
}

unsigned char* DataOf(Block* b) {
    return reinterpret_cast<unsigned char*>(b) + kHeader;
}

void* Allocate(uint32_t flags, size_t bytes, bool local) {
    if (hooks::AllocShouldFail()) return nullptr;
    if (uint64_t{bytes} > (uint64_t{1} << 40)) return nullptr;
    const bool zero = (flags & kGmemZeroInit) != 0;
    const bool mapped = zero && bytes >= kMapFrom;
    void* raw;
    if (mapped) {
        raw = mmap(nullptr, kHeader + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
    } else {
        raw = zero ? std::calloc(1, kHeader + bytes) : std::malloc(kHeader + bytes);
        if (!raw) return nullptr;
    }
    auto* b = new (raw) Block{bytes, 0, (flags & kGmemMoveable) != 0, local, mapped};
#ifdef KOSHADOW_JUNK_FILL
    if (!zero) std::memset(DataOf(b), kJunk, bytes);
#endif
    void* handle = b->moveable ? static_cast<void*>(b) : static_cast<void*>(DataOf(b));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Registry()[handle] = b;
    }
    hooks::BlockAdded();
    return handle;
}

Block* Find(void* handle, bool local) {
    auto& reg = Registry();
    auto it = reg.find(handle);
    return it != reg.end() && it->second->local == local ? it->second : nullptr;
}

void* Lock(void* handle, bool local) {
    if (hooks::LockShouldFail()) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    Block* b = Find(handle, local);
    if (!b) return nullptr;
    ++b->locks;
    hooks::LockTaken();
    return DataOf(b);
}

int32_t Unlock(void* handle, bool local) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Block* b = Find(handle, local);
    if (!b || b->locks == 0) {
        hooks::UnlockWithoutLock();
        return 0;
    }
    --b->locks;
    hooks::LockReleased();
    return b->locks != 0;
}

void* Free(void* handle, bool local) {
    Block* b;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        b = Find(handle, local);
        if (!b) return handle;
        Registry().erase(handle);
    }
    const bool mapped = b->mapped;
    const size_t total = kHeader + b->bytes;
    b->~Block();
    if (mapped) {
        munmap(b, total);
    } else {
        std::free(b);
    }
    hooks::BlockRemoved();
    return nullptr;
}

thread_local std::deque<MSG> t_queue;

}  // namespace

HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes) {
    return Allocate(flags, bytes, false);
}
void* GlobalLock(HGLOBAL h) {
    return Lock(h, false);
}
int32_t GlobalUnlock(HGLOBAL h) {
    return Unlock(h, false);
}
HGLOBAL GlobalFree(HGLOBAL h) {
    return Free(h, false);
}

HLOCAL LocalAlloc(uint32_t flags, size_t bytes) {
    return Allocate(flags, bytes, true);
}
void* LocalLock(HLOCAL h) {
    return Lock(h, true);
}
int32_t LocalUnlock(HLOCAL h) {
    return Unlock(h, true);
}
HLOCAL LocalFree(HLOCAL h) {
    return Free(h, true);
}

int16_t GetKeyState(int32_t vk) {
    return vk == kVkEscape && hooks::EscKeyStateDown() ? int16_t(-32767 - 1) : int16_t(0);
}

int16_t GetAsyncKeyState(int32_t vk) {
    return vk == kVkEscape && hooks::EscAsyncStateDown() ? int16_t(-32767 - 1) : int16_t(0);
}

int32_t PeekMessageA(MSG* msg, uint32_t msgMin, uint32_t msgMax, uint32_t remove) {
    for (auto it = t_queue.begin(); it != t_queue.end(); ++it) {
        if (it->message < msgMin || it->message > msgMax) continue;
        if (msg) *msg = *it;
        if (remove & kPmRemove) t_queue.erase(it);
        return 1;
    }
    return 0;
}

int32_t OffsetRect(RECT* rect, int32_t dx, int32_t dy) {
    if (!rect) return 0;
    // Windows adds without overflow checks; wrap the same way, defined.
    auto add = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    };
    rect->left = add(rect->left, dx);
    rect->right = add(rect->right, dx);
    rect->top = add(rect->top, dy);
    rect->bottom = add(rect->bottom, dy);
    return 1;
}

#if defined(KO_PLATFORM_TEST_HOOKS)
namespace hooks {
void DrainKeyMessages() {
    t_queue.clear();
}
}  // namespace hooks

namespace test {
void QueueKeyMessage(uint32_t message, uintptr_t wParam) {
    t_queue.push_back(MSG{nullptr, message, wParam, 0, 0, 0, 0});
}
int32_t QueuedKeyMessages() {
    int32_t n = 0;
    for (const MSG& m : t_queue) n += m.message >= kWmKeyFirst && m.message <= kWmSysDeadChar;
    return n;
}
}  // namespace test
#endif

}  // namespace ko::plat
