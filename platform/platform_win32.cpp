// The Windows side of the platform layer: every function calls the system
// function of the same name, with the test hooks around it.
//
// A small registry remembers the blocks handed out here and the locks held
// on each, so that the counters behave exactly as the stand-in's do (a fixed
// block has no lock count of its own on Windows) and a handle that was never
// ours, or was freed, is refused before it reaches the system.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hooks.h"
#include "ko_platform.h"
#if defined(KO_PLATFORM_TEST_HOOKS)
#include "ko_platform_test.h"
#endif

namespace ko::plat {
namespace {

struct Block {
    size_t bytes;
    int32_t locks;
    bool local;
};

// In checking builds (debug, sanitizers, fuzzing) memory that was not asked
// to be zeroed gets this, so that code relying on zeros it never asked for
// shows up in the tests. Shipped builds leave it as the system gives it: the
// fill wrote every work block twice.
#ifdef KOSHADOW_JUNK_FILL
constexpr unsigned char kJunk = 0xA5;
#endif

std::mutex g_mutex;
std::unordered_map<void*, Block>& Registry() {
    static auto* registry = new std::unordered_map<void*, Block>();
    return *registry;
}

void* SysAlloc(bool local, uint32_t flags, size_t bytes) {
    return local ? static_cast<void*>(::LocalAlloc(flags, bytes))
                 : static_cast<void*>(::GlobalAlloc(flags, bytes));
}
void* SysLock(bool local, void* h) {
    return local ? ::LocalLock(h) : ::GlobalLock(h);
}
BOOL SysUnlock(bool local, void* h) {
    return local ? ::LocalUnlock(h) : ::GlobalUnlock(h);
}
void* SysFree(bool local, void* h) {
    return local ? static_cast<void*>(::LocalFree(h)) : static_cast<void*>(::GlobalFree(h));
}

void* Allocate(uint32_t flags, size_t bytes, bool local) {
    if (hooks::AllocShouldFail()) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* handle = SysAlloc(local, flags, bytes);
    if (!handle) return nullptr;
#ifdef KOSHADOW_JUNK_FILL
    if (!(flags & kGmemZeroInit) && bytes != 0) {
        if (void* p = SysLock(local, handle)) {
            std::memset(p, kJunk, bytes);
            SysUnlock(local, handle);
        }
    }
#endif
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Registry()[handle] = Block{bytes, 0, local};
    }
    hooks::BlockAdded();
    return handle;
}

Block* Find(void* handle, bool local) {
    auto& reg = Registry();
    auto it = reg.find(handle);
    return it != reg.end() && it->second.local == local ? &it->second : nullptr;
}

void* Lock(void* handle, bool local) {
    if (hooks::LockShouldFail()) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    Block* b = Find(handle, local);
    if (!b) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = SysLock(local, handle);
    if (!p) return nullptr;
    ++b->locks;
    hooks::LockTaken();
    return p;
}

int32_t Unlock(void* handle, bool local) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Block* b = Find(handle, local);
    if (!b || b->locks == 0) {
        hooks::UnlockWithoutLock();
        ::SetLastError(ERROR_NOT_LOCKED);
        return 0;
    }
    SysUnlock(local, handle);
    --b->locks;
    hooks::LockReleased();
    return b->locks != 0;
}

void* Free(void* handle, bool local) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!Find(handle, local)) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return handle;
        }
        if (SysFree(local, handle) != nullptr) return handle;
        Registry().erase(handle);
    }
    hooks::BlockRemoved();
    return nullptr;
}

#if defined(KO_PLATFORM_TEST_HOOKS)
// Makes sure the calling thread has a message queue, so that messages can
// be posted to it.
void EnsureMessageQueue() {
    ::MSG m;
    ::PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool IsKeyMessage(UINT message) {
    return message >= kWmKeyFirst && message <= kWmSysDeadChar;
}
#endif

constexpr int16_t kKeyDown = int16_t(-32767 - 1);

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

// The key state the system reports, with Esc pressed on top when a test
// asked for it.
int16_t GetKeyState(int32_t vk) {
    int16_t state = ::GetKeyState(vk);
    if (vk == kVkEscape && hooks::EscKeyStateDown()) state = int16_t(state | kKeyDown);
    return state;
}

int16_t GetAsyncKeyState(int32_t vk) {
    int16_t state = ::GetAsyncKeyState(vk);
    if (vk == kVkEscape && hooks::EscAsyncStateDown()) state = int16_t(state | kKeyDown);
    return state;
}

int32_t PeekMessageA(MSG* msg, uint32_t msgMin, uint32_t msgMax, uint32_t remove) {
    ::MSG scratch;
    return ::PeekMessageA(msg ? msg : &scratch, nullptr, msgMin, msgMax, remove) ? 1 : 0;
}

int32_t OffsetRect(RECT* rect, int32_t dx, int32_t dy) {
    if (!rect) return 0;
    return ::OffsetRect(rect, dx, dy) ? 1 : 0;
}

#if defined(KO_PLATFORM_TEST_HOOKS)
namespace hooks {
void DrainKeyMessages() {
    ::MSG m;
    while (::PeekMessageA(&m, nullptr, kWmKeyFirst, kWmSysDeadChar, PM_REMOVE)) {
    }
}
}  // namespace hooks

namespace test {
void QueueKeyMessage(uint32_t message, uintptr_t wParam) {
    EnsureMessageQueue();
    ::PostThreadMessageA(::GetCurrentThreadId(), message, wParam, 0);
}

// Counts by taking the keyboard messages out and posting them back in the
// same order.
int32_t QueuedKeyMessages() {
    EnsureMessageQueue();
    std::vector<::MSG> taken;
    ::MSG m;
    while (::PeekMessageA(&m, nullptr, kWmKeyFirst, kWmSysDeadChar, PM_REMOVE)) {
        if (IsKeyMessage(m.message)) taken.push_back(m);
    }
    for (const ::MSG& t : taken) ::PostThreadMessageA(::GetCurrentThreadId(), t.message, t.wParam, t.lParam);
    return static_cast<int32_t>(taken.size());
}
}  // namespace test
#endif

}  // namespace ko::plat
