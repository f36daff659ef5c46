// The content-bounds exports: the smallest rectangle holding every non-zero
// pixel of an 8-bit mask.
#include <cstring>

#include "koshadow.h"
#include "services/buffer_service.h"
#include "services/error_service.h"

namespace ko {
namespace {

struct ContentRect {
    int32_t left, top, width, height;
};

enum class ScanResult { kOk, kNoInfo, kRefused };

// Finds the content rectangle of hBuf. kNoInfo: the buffer's description
// could not be read; kRefused: not 8 bits, not lockable or a row without an
// address. The input's lock is held only for the scan.
ScanResult ScanContent(HKOBUF hBuf, ContentRect* out) {
    BUFINFO info;
    if (!buf32GetInfo(hBuf, &info)) return ScanResult::kNoInfo;
    if (info.nBitCount != 8) return ScanResult::kRefused;
    const int32_t w = info.nWidth, h = info.nHeight;
    BufferLock lock(hBuf, BUF32_LOCK_READ);
    if (!lock.ok()) return ScanResult::kRefused;
    int32_t left = w, top = h, right = 0, bottom = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = buf32PointAddr(hBuf, 0, y);
        if (!row) return ScanResult::kRefused;
        int32_t first = 0;
        while (first < w && row[first] == 0) ++first;
        if (first == w) continue;
        int32_t last = w - 1;
        while (row[last] == 0) --last;
        if (first < left) left = first;
        if (last > right) right = last;
        if (y < top) top = y;
        bottom = y;
    }
    lock.Unlock();
    if (left <= right && top <= bottom) {
        *out = {left, top, right - left + 1, bottom - top + 1};
    } else {
        *out = {0, 0, w, h};  // no content: the whole buffer counts
    }
    return ScanResult::kOk;
}

}  // namespace
}  // namespace ko

using namespace ko;

extern "C" {

KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBuf(HKOBUF hBuf, HKOBUF* phResult, int32_t* pLeft, int32_t* pTop) {
    if (!phResult || !pLeft || !pTop) return 0;
    ContentRect r;
    if (ScanContent(hBuf, &r) != ScanResult::kOk) return 0;
    *pLeft = r.left;
    *pTop = r.top;
    return buf32GetBuf(hBuf, r.left, r.top, r.width, r.height, phResult) ? 1 : 0;
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufWHOffset(HKOBUF hBuf, int32_t* pWidth, int32_t* pHeight,
                                                        int32_t* pLeft, int32_t* pTop) {
    if (!pWidth || !pHeight || !pLeft || !pTop) return 0;
    ContentRect r;
    switch (ScanContent(hBuf, &r)) {
        case ScanResult::kOk:
            break;
        case ScanResult::kNoInfo:
            ReportError(ERR_FAIL, kGroupExport, 13);
            return 0;
        case ScanResult::kRefused:
            return 0;
    }
    *pLeft = r.left;
    *pTop = r.top;
    OwnedBuffer cut;
    if (!buf32GetBuf(hBuf, r.left, r.top, r.width, r.height, cut.Out())) {
        ReportError(ERR_FAIL, kGroupExport, 14);
        return 0;
    }
    BUFINFO info;
    if (!buf32GetInfo(cut.get(), &info)) {
        ReportError(ERR_FAIL, kGroupExport, 15);
        return 0;
    }
    *pWidth = info.nWidth;
    *pHeight = info.nHeight;
    return 1;
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufRect(HKOBUF hBuf, RECT* pRect) {
    if (!pRect) return 0;
    int32_t w = 0, h = 0, x = 0, y = 0;
    if (!koGetRealBufWHOffset(hBuf, &w, &h, &x, &y)) return 0;
    pRect->left = 0;
    pRect->top = 0;
    pRect->right = w;
    pRect->bottom = h;
    return 1;
}

}  // extern "C"
