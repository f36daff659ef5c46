// The buffer service's operations.
#include <algorithm>
#include <cstring>

#include "buffer_table.h"
#include "ko32base_memory.h"

using namespace ko32base;

namespace {

// Enters a new buffer and hands out its handle; false (and the buffer gone)
// when the table is full.
bool Publish(BufferRef buffer, HKOBUF* phNew) {
    // The buffer is moved in, so the table holds the only reference afterwards; a valid handle is
    // never 0 because it carries slot + 1. On failure *phNew is left as it was.
    const HKOBUF h = Insert(std::move(buffer));
    if (!h) return false;
    *phNew = h;
    return true;
}

}  // namespace

extern "C" {

// Depth and size are checked by MakeBuffer alone. A non-null pFill must point to at least three
// bytes, even for an 8-bit buffer that uses only the first.
KO32BASE_API int32_t KO32BASE_CALL buf32Alloc(HKOBUF* phNew, int32_t nBitCount, int32_t nWidth,
                                              int32_t nHeight, int32_t nKind, const uint8_t* pFill) {
    if (ShouldFail(BUF32_OP_ALLOC) || !phNew) return 0;
    // A null fill leaves the pixels to the caller; an 8-bit fill writes
    // every byte itself; the others need zeros below their colour.
    BufferRef b = MakeBuffer(nBitCount, nWidth, nHeight, nKind, pFill && nBitCount != 8);
    if (!b) return 0;
    if (pFill) {
        uint8_t pixel[4] = {pFill[0], pFill[1], pFill[2], 0};
        if (b->bytesPerPixel == 1) {
            std::memset(b->pixels.get(), pixel[0], b->bytes);
        } else if (pixel[0] || pixel[1] || pixel[2]) {
            // A black fill skips this, since the pixels are already zero. Rows have no gaps, so
            // the steps end exactly at the last byte: 5 x 2 pixels at 24 bits take ten copies, at
            // offsets 0 to 27 of 30.
            uint8_t* p = b->pixels.get();
            const size_t bpp = static_cast<size_t>(b->bytesPerPixel);
            for (size_t i = 0; i < b->bytes; i += bpp) std::memcpy(p + i, pixel, bpp);
        }
    }
    return Publish(std::move(b), phNew);
}

// A second free of the same handle returns 0, because the first one made the handle stale. Locks
// still held do not prevent the free.
KO32BASE_API int32_t KO32BASE_CALL buf32Free(HKOBUF hBuf) {
    if (ShouldFail(BUF32_OP_FREE)) return 0;
    return Remove(hBuf) ? 1 : 0;
}

// Counted and failed as a free by the test hooks.
KO32BASE_API int32_t KO32BASE_CALL buf32FreeToSystem(HKOBUF hBuf) {
    if (ShouldFail(BUF32_OP_FREE)) return 0;
    return Remove(hBuf, false) ? 1 : 0;
}

KO32BASE_API int32_t KO32BASE_CALL buf32DupBuf(HKOBUF hSrc, HKOBUF* phNew) {
    if (ShouldFail(BUF32_OP_DUP) || !phNew) return 0;
    // This reference keeps the pixels alive during the copy even if another thread frees hSrc
    // meanwhile.
    BufferRef src = Find(hSrc);
    if (!src) return 0;
    BufferRef b = MakeBuffer(src->bitCount, src->width, src->height, src->kind);
    if (!b) return 0;
    std::memcpy(b->pixels.get(), src->pixels.get(), src->bytes);
    return Publish(std::move(b), phNew);
}

KO32BASE_API int32_t KO32BASE_CALL buf32MergeBuf(HKOBUF hSrc, int32_t sx, int32_t sy, int32_t nWidth,
                                                 int32_t nHeight, HKOBUF hDst, int32_t dx, int32_t dy) {
    if (ShouldFail(BUF32_OP_MERGE)) return 0;
    BufferRef src = Find(hSrc);
    BufferRef dst = Find(hDst);
    // Depths are never converted, and a buffer cannot be merged into itself because memcpy must
    // not be given overlapping rows.
    if (!src || !dst || src == dst || src->bitCount != dst->bitCount) return 0;
    // Clip in 64 bits so that no offset or size can overflow.
    int64_t x0 = sx, y0 = sy, w = nWidth, h = nHeight, x1 = dx, y1 = dy;
    // A negative source start shortens the run and shifts the destination by the same amount: sx =
    // -3, dx = 5, nWidth = 10 gives x0 = 0, x1 = 8, w = 7.
    if (x0 < 0) {
        w += x0;
        x1 -= x0;
        x0 = 0;
    }
    if (y0 < 0) {
        h += y0;
        y1 -= y0;
        y0 = 0;
    }
    // This comes after the source clip, which may have raised x1; here x0 only grows, so it stays
    // at 0 or above. With sx = -3, dx = -5, nWidth = 10 the result is x0 = 2, x1 = 0, w = 5.
    if (x1 < 0) {
        w += x1;
        x0 -= x1;
        x1 = 0;
    }
    if (y1 < 0) {
        h += y1;
        y0 -= y1;
        y1 = 0;
    }
    w = std::min({w, int64_t{src->width} - x0, int64_t{dst->width} - x1});
    h = std::min({h, int64_t{src->height} - y0, int64_t{dst->height} - y1});
    // Rectangles that miss either buffer, and sizes of zero or less, count as success with nothing
    // copied.
    if (w <= 0 || h <= 0) return 1;
    const size_t bpp = static_cast<size_t>(src->bytesPerPixel);
    for (int64_t row = 0; row < h; ++row) {
        std::memcpy(dst->Row(static_cast<int32_t>(y1 + row)) + static_cast<size_t>(x1) * bpp,
                    src->Row(static_cast<int32_t>(y0 + row)) + static_cast<size_t>(x0) * bpp,
                    static_cast<size_t>(w) * bpp);
    }
    return 1;
}

KO32BASE_API int32_t KO32BASE_CALL buf32GetBuf(HKOBUF hSrc, int32_t left, int32_t top, int32_t nWidth,
                                               int32_t nHeight, HKOBUF* phNew) {
    if (ShouldFail(BUF32_OP_GETBUF) || !phNew) return 0;
    BufferRef src = Find(hSrc);
    if (!src || left < 0 || top < 0 || nWidth < 1 || nHeight < 1) return 0;
    // Unlike a merge, a cut that reaches outside the source is refused, not clipped. The sums are
    // 64-bit so that a large left or top cannot wrap past the test.
    if (int64_t{left} + nWidth > src->width || int64_t{top} + nHeight > src->height) return 0;
    BufferRef b = MakeBuffer(src->bitCount, nWidth, nHeight, src->kind);
    if (!b) return 0;
    const size_t bpp = static_cast<size_t>(src->bytesPerPixel);
    for (int32_t y = 0; y < nHeight; ++y)
        std::memcpy(b->Row(y), src->Row(top + y) + static_cast<size_t>(left) * bpp, b->rowBytes);
    return Publish(std::move(b), phNew);
}

KO32BASE_API int32_t KO32BASE_CALL buf32GetInfo(HKOBUF hBuf, BUFINFO* pInfo) {
    if (ShouldFail(BUF32_OP_GETINFO) || !pInfo) return 0;
    BufferRef b = Find(hBuf);
    if (!b) return 0;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->nKind = b->kind;
    pInfo->nBitCount = b->bitCount;
    pInfo->nBytesPerPixel = b->bytesPerPixel;
    pInfo->nWidth = b->width;
    pInfo->nHeight = b->height;
    // The cast loses nothing, as MakeBuffer refuses rows longer than a signed 32-bit integer can
    // hold.
    pInfo->nRowBytes = static_cast<int32_t>(b->rowBytes);
    pInfo->nLockCount = b->locks.load();
    return 1;
}

// Either output pointer may be null, and the last argument is ignored.
KO32BASE_API int32_t KO32BASE_CALL buf32GetWHU(HKOBUF hBuf, int32_t* pWidth, int32_t* pHeight, void*) {
    if (ShouldFail(BUF32_OP_GETINFO)) return 0;
    BufferRef b = Find(hBuf);
    if (!b) return 0;
    if (pWidth) *pWidth = b->width;
    if (pHeight) *pHeight = b->height;
    return 1;
}

KO32BASE_API int32_t KO32BASE_CALL buf32Lock(HKOBUF hBuf, int32_t nMode, uint8_t** ppBits) {
    if (ShouldFail(BUF32_OP_LOCK) || !ppBits || nMode < BUF32_LOCK_READ || nMode > BUF32_LOCK_WRITE) return 0;
    BufferRef b = Find(hBuf);
    if (!b) return 0;
    // Locks are a plain count, so they nest and exclude nobody; nMode is checked for range but not
    // stored.
    ++b->locks;
    LockTaken();
    *ppBits = b->pixels.get();
    return 1;
}

KO32BASE_API int32_t KO32BASE_CALL buf32Unlock(HKOBUF hBuf) {
    BufferRef b = Find(hBuf);
    if (!b) return 0;
    int32_t n = b->locks.load();
    // A failed exchange reloads n, so the test for zero runs again. If two threads unlock a count
    // of 1, one takes it to 0 and the other returns 0, and the count never goes negative.
    do {
        if (n <= 0) return 0;
    } while (!b->locks.compare_exchange_weak(n, n - 1));
    LocksReleased(1);
    return 1;
}

KO32BASE_API int32_t KO32BASE_CALL buf32Line(HKOBUF hBuf, int32_t nRow, int32_t nMode, uint8_t* pLine) {
    if (ShouldFail(BUF32_OP_LINE) || !pLine) return 0;
    BufferRef b = Find(hBuf);
    // Some lock must be held, though not necessarily by this caller. pLine must have room for
    // rowBytes bytes.
    if (!b || b->locks.load() <= 0 || nRow < 0 || nRow >= b->height) return 0;
    if (nMode == BUF32_LINE_READ) {
        std::memcpy(pLine, b->Row(nRow), b->rowBytes);
    } else if (nMode == BUF32_LINE_WRITE) {
        std::memcpy(b->Row(nRow), pLine, b->rowBytes);
    } else {
        return 0;
    }
    return 1;
}

KO32BASE_API uint8_t* KO32BASE_CALL buf32PointAddr(HKOBUF hBuf, int32_t x, int32_t y) {
    if (ShouldFail(BUF32_OP_POINTADDR)) return nullptr;
    BufferRef b = Find(hBuf);
    if (!b || b->locks.load() <= 0 || x < 0 || y < 0 || x >= b->width || y >= b->height) return nullptr;
    // For 24-bit pixels in a buffer 5 wide, x = 2, y = 1 gives offset 15 + 6 = 21. The address
    // holds no reference to the buffer.
    return b->Row(y) + static_cast<size_t>(x) * static_cast<size_t>(b->bytesPerPixel);
}

}  // extern "C"
