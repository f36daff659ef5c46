/*
 * Scans a mask row by row under a read lock, widening a bounding box from each row's first and
 * last non-zero pixel. CutToContent copies that box into a new buffer, after the scan has dropped
 * its lock.
 */
#include "shadow/content_rect.h"

#include "services/buffer_service.h"

namespace ko {

ScanResult ScanContent(HKOBUF hBuf, ContentRect* out) {
    BUFINFO info;
    if (!buf32GetInfo(hBuf, &info)) return ScanResult::kNoInfo;
    if (info.nBitCount != 8) return ScanResult::kRefused;
    const int32_t w = info.nWidth, h = info.nHeight;
    BufferLock lock(hBuf, BUF32_LOCK_READ);
    if (!lock.ok()) return ScanResult::kRefused;
    // Inverted start: a mask of zeros leaves left > right, which selects the whole buffer below.
    int32_t left = w, top = h, right = 0, bottom = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = buf32PointAddr(hBuf, 0, y);
        if (!row) return ScanResult::kRefused;
        int32_t first = 0;
        while (first < w && row[first] == 0) ++first;
        // Skipping a zero row also guarantees the backward scan a non-zero byte to stop at.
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

int32_t CutToContent(HKOBUF hBuf, HKOBUF* phResult, int32_t* pLeft, int32_t* pTop) {
    ContentRect r;
    if (ScanContent(hBuf, &r) != ScanResult::kOk) return 0;
    *pLeft = r.left;
    *pTop = r.top;
    return buf32GetBuf(hBuf, r.left, r.top, r.width, r.height, phResult) ? 1 : 0;
}

}  // namespace ko
