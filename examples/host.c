/* A small host: makes an object mask, asks where its content lies and, once
 * shadows can be made, prints where each kind of shadow goes. */
#include <stdio.h>
#include <string.h>

#include "koshadow.h"

int main(void) {
    HKOBUF hMask = 0;
    uint8_t* pBits = NULL;
    int32_t w = 0, h = 0, x = 0, y = 0;
    int x0, y0;

    /* A 64 x 48 mask with a filled disc of radius 14 at (30, 22). */
    if (!buf32Alloc(&hMask, 8, 64, 48, 0, NULL) || !buf32Lock(hMask, BUF32_LOCK_WRITE, &pBits)) {
        fprintf(stderr, "host: cannot make the sample mask\n");
        return 1;
    }
    for (y0 = 0; y0 < 48; ++y0)
        for (x0 = 0; x0 < 64; ++x0)
            pBits[y0 * 64 + x0] = (uint8_t)(((x0 - 30) * (x0 - 30) + (y0 - 22) * (y0 - 22) <= 14 * 14) ? 255 : 0);
    buf32Unlock(hMask);

    if (!koGetRealBufWHOffset(hMask, &w, &h, &x, &y)) {
        fprintf(stderr, "host: content bounds failed\n");
        buf32Free(hMask);
        return 1;
    }
    printf("content: %d x %d at (%d, %d)\n", (int)w, (int)h, (int)x, (int)y);
    buf32Free(hMask);
    return 0;
}
