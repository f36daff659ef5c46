// The Windows facilities the library uses: the global and local heaps, the
// keyboard state, the thread's keyboard messages and OffsetRect.
//
// On Windows each function calls the system function of the same name. On
// other systems a small stand-in of our own does the job: heap blocks are
// zero-initialisable memory behind handles with lock counts, no key is ever
// down and each thread has a message queue that only the test hooks fill.
//
// Either way every call passes through the test hooks of ko_platform_test.h,
// which count live blocks and held locks and can make the Nth allocation or
// lock fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ko_rect.h"

namespace ko::plat {

#if defined(_WIN32)
using ::HGLOBAL;
using ::HLOCAL;
using ::MSG;
#else
using HGLOBAL = void*;
using HLOCAL = void*;

struct MSG {
    void* hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    uint32_t time;
    int32_t ptX;
    int32_t ptY;
};
#endif

// Flags, with the Windows values.
constexpr uint32_t kGmemFixed = 0x0000;
constexpr uint32_t kGmemMoveable = 0x0002;
constexpr uint32_t kGmemZeroInit = 0x0040;
constexpr uint32_t kGptr = kGmemFixed | kGmemZeroInit;
constexpr uint32_t kGhnd = kGmemMoveable | kGmemZeroInit;
constexpr uint32_t kLmemFixed = 0x0000;
constexpr uint32_t kLmemMoveable = 0x0002;
constexpr uint32_t kLmemZeroInit = 0x0040;
constexpr uint32_t kLhnd = kLmemMoveable | kLmemZeroInit;
constexpr uint32_t kPmRemove = 0x0001;
constexpr uint32_t kWmKeyFirst = 0x0100;  // WM_KEYDOWN
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uint32_t kWmChar = 0x0102;
constexpr uint32_t kWmSysDeadChar = 0x0108;
constexpr int32_t kVkEscape = 27;

// Global heap. A fixed block's handle is its address.
HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
void* GlobalLock(HGLOBAL h);
int32_t GlobalUnlock(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);  // null on success, as on Windows

// Local heap.
HLOCAL LocalAlloc(uint32_t flags, size_t bytes);
void* LocalLock(HLOCAL h);
int32_t LocalUnlock(HLOCAL h);
HLOCAL LocalFree(HLOCAL h);

// Keyboard: the results as the Windows functions give them (negative as a
// 16-bit value while the key is down).
int16_t GetKeyState(int32_t vk);
int16_t GetAsyncKeyState(int32_t vk);
// Takes messages of the calling thread's queue in [msgMin, msgMax]; with
// no window filter.
int32_t PeekMessageA(MSG* msg, uint32_t msgMin, uint32_t msgMax, uint32_t remove);

int32_t OffsetRect(RECT* rect, int32_t dx, int32_t dy);

}  // namespace ko::plat
