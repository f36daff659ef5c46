/**
 * @file ko32base.h
 * @brief The image buffer service.
 *
 * Every pixel that a host hands to koShadow, and every mask it gets back,
 * lives in a buffer of this service. A buffer is named by a 32-bit handle;
 * 0 names none. Pixels are stored row after row without gaps: a locked
 * buffer of W x H pixels at B bytes per pixel is W * B * H bytes.
 *
 * Every function returns non-zero for success and 0 for failure, unless
 * said otherwise. An output handle is valid only after a successful call.
 * Handles carry a generation count: a freed, stale or never-issued handle
 * makes every function fail cleanly, and no handle is ever issued twice in
 * a process (after about four billion buffers, buf32Alloc and the other
 * creating functions fail). All functions are thread-safe.
 */
#ifndef KO32BASE_H
#define KO32BASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(KO32BASE_BUILD)
#define KO32BASE_API __declspec(dllexport)
#elif defined(KO32BASE_STATIC)
#define KO32BASE_API
#else
#define KO32BASE_API __declspec(dllimport)
#endif
#define KO32BASE_CALL __cdecl
#else
#define KO32BASE_API __attribute__((visibility("default")))
#define KO32BASE_CALL
#endif

/* KO_LAYOUT_CHECK(name, condition, message): a compile-time check of a
 * record's layout in every language the headers serve: static_assert in
 * C++11 and later, _Static_assert in C11 and later, and before them an array
 * type whose size is -1 when the condition fails. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define KO_LAYOUT_CHECK(name, condition, message) static_assert(condition, message)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KO_LAYOUT_CHECK(name, condition, message) _Static_assert(condition, message)
#else
#define KO_LAYOUT_CHECK(name, condition, message) typedef char ko_layout_check_##name[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @brief A buffer handle. 0 names no buffer. A handle is valid in the
 * process that issued it, until buf32Free. */
typedef uint32_t HKOBUF;

/**
 * @brief Buffer description, filled by buf32GetInfo. 96 bytes.
 *
 * @ownership The caller's record; the service writes it on success.
 * @threads A snapshot at the time of the query.
 */
typedef struct BUFINFO {
    int32_t nKind;          /**< the kind given to buf32Alloc, handed back unchanged */
    int32_t nReserved0;     /**< 0 */
    int32_t nBitCount;      /**< 8, 24 or 32 */
    int32_t nBytesPerPixel; /**< nBitCount / 8 */
    int32_t nWidth;         /**< pixels, at least 1 */
    int32_t nHeight;        /**< pixels, at least 1 */
    int32_t nRowBytes;      /**< nWidth * nBytesPerPixel: rows have no gaps */
    int32_t nLockCount;     /**< locks held at the time of the query */
    int32_t nReserved[16];  /**< 0 */
} BUFINFO;

/** @brief Lock modes of buf32Lock. They describe the caller's intent; the
 * service hands out the same pointer for all of them. */
enum {
    BUF32_LOCK_READ = 1,      /**< only read */
    BUF32_LOCK_LINES = 2,     /**< rows written with buf32Line */
    BUF32_LOCK_READWRITE = 3, /**< read and written in place */
    BUF32_LOCK_WRITE = 4      /**< written whole */
};

/** @brief Line modes of buf32Line. */
enum {
    BUF32_LINE_READ = 1, /**< copy the row into the caller's memory */
    BUF32_LINE_WRITE = 2 /**< copy the caller's memory into the row */
};

/**
 * @brief Creates a buffer of nWidth x nHeight pixels at nBitCount bits.
 *
 * pFill: the address of 3 bytes (blue, green, red; an 8-bit buffer
 * takes the first, a 32-bit one gets alpha 0), every pixel set to it; or
 * NULL, which says that the caller writes every pixel before it reads one:
 * the pixels are then left unset, and may hold zeros or the pixels of a
 * buffer freed earlier in the process (large buffers reuse the memory of
 * freed ones without clearing it). Pass a fill of three zeros for a
 * buffer of zeros. Fails for a null phNew, sizes below 1 and sizes whose byte
 * count does not fit a signed 32-bit integer.
 *
 * @param phNew Receives the new handle.
 * @param nBitCount 8, 24 or 32.
 * @param nWidth,nHeight Pixels, at least 1 each.
 * @param nKind Any value, handed back in BUFINFO.nKind.
 * @param pFill 3 bytes every pixel is set to, or NULL; only read.
 * @return Non-zero on success; 0 on failure, with *phNew untouched.
 * @ownership The caller owns the new buffer and frees it with buf32Free.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32Alloc(HKOBUF* phNew, int32_t nBitCount, int32_t nWidth,
                                              int32_t nHeight, int32_t nKind, const uint8_t* pFill);

/**
 * @brief Releases a buffer, locked or not. Its handle becomes stale.
 *
 * @param hBuf The buffer; a stale or unknown handle fails.
 * @return Non-zero on success; 0 on failure.
 * @ownership Ends the caller's ownership; pointers from buf32Lock die with it.
 * @threads Thread-safe: any thread, any number at once. No other call may be using the buffer.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32Free(HKOBUF hBuf);

/**
 * @brief Creates an exact copy of hSrc (pixels, size, depth and kind).
 *
 * @param hSrc The buffer copied; only read.
 * @param phNew Receives the copy's handle.
 * @return Non-zero on success; 0 on failure, with *phNew untouched.
 * @ownership The caller owns the copy and frees it with buf32Free.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32DupBuf(HKOBUF hSrc, HKOBUF* phNew);

/**
 * @brief Copies the nWidth x nHeight rectangle at (sx, sy) of hSrc to
 * (dx, dy) of hDst.
 *
 * The rectangle is clipped to both buffers; a rectangle that clips to
 * nothing succeeds and copies nothing. Both buffers must have the same
 * depth, and must be different buffers.
 *
 * @param hSrc The buffer copied from; only read.
 * @param sx,sy The rectangle's top-left pixel in hSrc.
 * @param nWidth,nHeight The rectangle's size.
 * @param hDst The buffer written.
 * @param dx,dy Where the rectangle's top-left pixel goes in hDst.
 * @return Non-zero on success; 0 on failure.
 * @ownership Both buffers stay their owners'.
 * @threads Thread-safe: any thread, any number at once. No other call may write hDst at the same time.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32MergeBuf(HKOBUF hSrc, int32_t sx, int32_t sy, int32_t nWidth,
                                                 int32_t nHeight, HKOBUF hDst, int32_t dx, int32_t dy);

/**
 * @brief Creates a new buffer holding the rectangle of hSrc at (left, top)
 * of nWidth x nHeight pixels, which must lie wholly inside hSrc.
 *
 * @param hSrc The buffer copied from; only read.
 * @param left,top The rectangle's top-left pixel.
 * @param nWidth,nHeight The rectangle's size.
 * @param phNew Receives the new handle.
 * @return Non-zero on success; 0 on failure, with *phNew untouched.
 * @ownership The caller owns the new buffer and frees it with buf32Free.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32GetBuf(HKOBUF hSrc, int32_t left, int32_t top, int32_t nWidth,
                                               int32_t nHeight, HKOBUF* phNew);

/**
 * @brief Describes a buffer.
 *
 * @param hBuf The buffer.
 * @param pInfo Receives the description.
 * @return Non-zero on success; 0 on failure, with *pInfo untouched.
 * @ownership Only the caller's record is written.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32GetInfo(HKOBUF hBuf, BUFINFO* pInfo);

/**
 * @brief Writes the width and height.
 *
 * @param hBuf The buffer.
 * @param pWidth,pHeight Receive the size; either may be NULL.
 * @param pReserved Ignored.
 * @return Non-zero on success; 0 on failure.
 * @ownership Only the caller's integers are written.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32GetWHU(HKOBUF hBuf, int32_t* pWidth, int32_t* pHeight,
                                               void* pReserved);

/**
 * @brief Locks the buffer and stores the address of pixel (0, 0) in *ppBits.
 *
 * Locks nest: every successful lock must be paired with one buf32Unlock.
 * The pixels do not move while the buffer lives.
 *
 * @param hBuf The buffer.
 * @param nMode One of the BUF32_LOCK_ modes.
 * @param ppBits Receives the pixels' address.
 * @return Non-zero on success; 0 on failure, with *ppBits untouched.
 * @ownership The pixels stay the buffer's; the address is valid until the
 *            buffer is freed.
 * @threads Thread-safe: any thread, any number at once. Callers that write the same pixels must
 *          order their writes themselves.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32Lock(HKOBUF hBuf, int32_t nMode, uint8_t** ppBits);

/**
 * @brief Ends one lock. Fails when the buffer is not locked.
 *
 * @param hBuf The buffer.
 * @return Non-zero on success; 0 on failure.
 * @ownership Pairs with one successful buf32Lock.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32Unlock(HKOBUF hBuf);

/**
 * @brief Reads (BUF32_LINE_READ) or writes (BUF32_LINE_WRITE) one whole row
 * through pLine, which holds nWidth * nBytesPerPixel bytes.
 *
 * @param hBuf The buffer, locked.
 * @param nRow The row, 0 at the top.
 * @param nMode BUF32_LINE_READ or BUF32_LINE_WRITE.
 * @param pLine The caller's memory for one row.
 * @return Non-zero on success; 0 when the buffer is not locked or the row
 *         lies outside it.
 * @ownership pLine stays the caller's.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL buf32Line(HKOBUF hBuf, int32_t nRow, int32_t nMode, uint8_t* pLine);

/**
 * @brief The address of pixel (x, y) of a locked buffer.
 *
 * Pixels of one row follow each other, so the address of (0, y) is the
 * address of row y.
 *
 * @param hBuf The buffer, locked.
 * @param x,y The pixel.
 * @return Its address; NULL when the buffer is not locked or the pixel lies
 *         outside it.
 * @ownership The pixels stay the buffer's.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API uint8_t* KO32BASE_CALL buf32PointAddr(HKOBUF hBuf, int32_t x, int32_t y);

/**
 * @brief Creates hSrc resampled to pNewWH[0] x pNewWH[1] pixels.
 *
 * Shrinking averages the covered area; enlarging uses a triangle filter;
 * results are clamped to 0..255 and pixel centres are aligned, so a centred
 * object stays centred.
 *
 * @param pNewWH The new width and height; only read.
 * @param hSrc The buffer resampled; only read.
 * @param phNew Receives the new handle.
 * @param nReserved1,nReserved2,nReserved3 Reserved and ignored.
 * @return Non-zero on success; 0 on failure, with *phNew untouched.
 * @ownership The caller owns the new buffer and frees it with buf32Free.
 * @threads Thread-safe: any thread, any number at once.
 */
KO32BASE_API int32_t KO32BASE_CALL ko32BufferResampleEx(const int32_t* pNewWH, HKOBUF hSrc, HKOBUF* phNew,
                                                        int32_t nReserved1, int32_t nReserved2,
                                                        int32_t nReserved3);

#ifdef __cplusplus
}
#endif

KO_LAYOUT_CHECK(bufinfo_size, sizeof(BUFINFO) == 96, "BUFINFO is 96 bytes");
KO_LAYOUT_CHECK(bufinfo_offsets,
                offsetof(BUFINFO, nBitCount) == 8 && offsetof(BUFINFO, nBytesPerPixel) == 12 &&
                    offsetof(BUFINFO, nWidth) == 16 && offsetof(BUFINFO, nHeight) == 20,
                "BUFINFO field offsets");

#endif /* KO32BASE_H */
