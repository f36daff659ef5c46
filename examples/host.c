/* A small host: draws an object mask, makes every kind of shadow of it
 * through the public interface, and prints where each one goes. */
#include <stdio.h>

#include "ko32comm.h"

#include "koshadow.h"

/* The first member of each parameter set is the size of the struct itself; main passes the sets on
   unchanged. */
static const struct {
    const char* name;
    SHADOWPARAM param;
} kinds[] = {
    {"right-down", {sizeof(SHADOWPARAM), ST_RIGHT_DOWN, 12, 8, 100, 6}},
    {"left-down", {sizeof(SHADOWPARAM), ST_LEFT_DOWN, 12, 8, 100, 6}},
    {"right-up", {sizeof(SHADOWPARAM), ST_RIGHT_UP, 12, 8, 100, 6}},
    {"left-up", {sizeof(SHADOWPARAM), ST_LEFT_UP, 12, 8, 100, 6}},
    {"center", {sizeof(SHADOWPARAM), ST_CENTER, 0, 0, 120, 10}},
    {"floor", {sizeof(SHADOWPARAM), ST_FLOOR, 30, 40, 100, 8}},
    {"floor-mirror", {sizeof(SHADOWPARAM), ST_FLOOR_MIRROR, 30, 40, 100, 8}},
};

/* A standing figure: a disc on top of a rounded body. */
static int draw_object(HKOBUF* phMask, int w, int h) {
    uint8_t* p = NULL;
    int x, y;
    if (!buf32Alloc(phMask, 8, w, h, 0, NULL)) return 0;
    if (!buf32Lock(*phMask, BUF32_LOCK_WRITE, &p)) return 0;
    for (y = 0; y < h; ++y) {
        for (x = 0; x < w; ++x) {
            /* A disc of radius 16 around (48, 26), covering rows 10 to 42, so it overlaps the
               body, which starts at row 40. */
            int head = (x - 48) * (x - 48) + (y - 26) * (y - 26) <= 16 * 16;
            /* The body widens downwards: at y = 40 it reaches 8 pixels to either side of x = 48,
               and at y = 109 it reaches 30. */
            int body = y >= 40 && y < 110 && (x - 48) * (x - 48) * 9 <= (y - 20) * (y - 20) + 300;
            p[y * w + x] = (uint8_t)(head || body ? 255 : 0);
        }
    }
    buf32Unlock(*phMask);
    return 1;
}

int main(void) {
    HKOBUF hMask = 0;
    int32_t w = 0, h = 0, x = 0, y = 0;
    size_t i;
    int failed = 0;

    if (!draw_object(&hMask, 96, 120)) {
        fprintf(stderr, "host: cannot make the sample mask\n");
        return 1;
    }
    if (koGetRealBufWHOffset(hMask, &w, &h, &x, &y))
        printf("object: %d x %d at (%d, %d) of a 96 x 120 mask\n", (int)w, (int)h, (int)x, (int)y);

    printf("%-13s %-8s %6s %6s %6s %6s\n", "kind", "engine", "left", "top", "width", "height");
    for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        int soft;
        /* Runs the soft engine first and then the pyramid one, so the seven kinds give up to 14
           lines. */
        for (soft = 1; soft >= 0; --soft) {
            HKOBUF hShadow = 0;
            SHADOWPOS pos;
            if (!koCreateShadow(hMask, &kinds[i].param, &hShadow, &pos, 1, soft, NULL)) {
                int32_t e[6] = {0};
                /* The count less one is the index of the newest error entry. */
                c32GetDLLErrInfo(c32GetDLLErrCount() - 1, e);
                fprintf(stderr, "host: %s failed (code %d, site %d)\n", kinds[i].name, (int)e[1], (int)e[5]);
                failed = 1;
                /* A failure does not stop the run: the remaining combinations are still tried, and
                   failed makes the exit status 1 at the end. */
                continue;
            }
            printf("%-13s %-8s %6d %6d %6d %6d\n", kinds[i].name, soft ? "soft" : "pyramid", (int)pos.nLeft,
                   (int)pos.nTop, (int)pos.nWidth, (int)pos.nHeight);
            buf32Free(hShadow);
        }
    }
    /* Freed only here because every pass reads the same mask, while the shadows are freed pass by
       pass. */
    buf32Free(hMask);
    return failed;
}
