// The content of an 8-bit mask: the smallest rectangle holding every
// non-zero pixel, and the mask cut down to it.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

struct ContentRect {
    int32_t left, top, width, height;
};

enum class ScanResult { kOk, kNoInfo, kRefused };

// Finds the content rectangle of hBuf (the whole buffer when every pixel is
// 0). kNoInfo: the buffer's description could not be read; kRefused: not 8
// bits, not lockable or a row without an address. The input's lock is held
// only for the scan.
ScanResult ScanContent(HKOBUF hBuf, ContentRect* out);

// A new buffer holding hBuf's content, in *phResult, and the content's
// column and row in hBuf. Returns 1, or 0 when the scan or the copy fails;
// reports nothing.
int32_t CutToContent(HKOBUF hBuf, HKOBUF* phResult, int32_t* pLeft, int32_t* pTop);

}  // namespace ko
