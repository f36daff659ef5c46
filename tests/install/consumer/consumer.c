/* An outside host, built against the installed headers and libraries. */
#include <stdio.h>

#include <koshadow_style.h>

/* A failed call ends the program with status 1, so the exit code alone tells whether the installed
   library works. */
int main(void) {
    HKOBUF h = 0;
    uint8_t* p = NULL;
    int32_t w = 0, hh = 0, x = 0, y = 0;
    if (!buf32Alloc(&h, 8, 5, 4, 0, NULL) || !buf32Lock(h, BUF32_LOCK_WRITE, &p)) return 1;
    /* Rows are 5 bytes apart. The two pixels set, (1, 1) and (3, 2), span 3 columns and 2 rows. */
    p[1 * 5 + 1] = 255;
    p[2 * 5 + 3] = 7;
    buf32Unlock(h);
    if (!koGetRealBufWHOffset(h, &w, &hh, &x, &y)) return 1;
    printf("content %d x %d at (%d, %d)\n", (int)w, (int)hh, (int)x, (int)y);
    /* Sets the leading size member and zeroes the rest. */
    STYLESHADOW s = {sizeof s};
    s.nBlur = 4;
    s.nOpacity = 100;
    HKOBUF hs = 0;
    SHADOWPOS pos;
    if (!koStyleShadow(h, &s, &hs, &pos, NULL) || !buf32Free(hs)) return 1;
    printf("shadow %d x %d at (%d, %d)\n", (int)pos.nWidth, (int)pos.nHeight, (int)pos.nLeft, (int)pos.nTop);
    return buf32Free(h) ? 0 : 1;
}
