// Every engine and style call gives the same bytes at every thread count on
// masks from one pixel to 6000 pixels wide: with several threads a pass is
// handed bands of many rows, strips or column blocks at once, the widest
// its scratch has to serve. The shapes touch every edge, and the sizes give
// one row, one column, tall and wide thin frames and a short last block.
#include <cstdint>
#include <vector>

#include "ko_test.h"
#include "koshadow_looks.h"
#include "koshadow_style.h"
#include "thread_count.h"

namespace {

// Runs a table of calls against a table of mask sizes and compares the outcomes. For each pair the
// run at one thread is the reference, and the runs at 2, 3, 8 and 16 threads must equal it in
// return value, placement and pixels. RunCall turns a call into a Result that owns its pixels, so
// no output buffer outlives its run. One mask serves all the runs of a size, so the comparison
// relies on the calls leaving it as it was. Style fills the records of the style calls, at opacity
// 100.
STYLESHADOW Style(int32_t blur, int32_t spread, int32_t x, int32_t y, int32_t flags = 0) {
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nFlags = flags;
    s.nX = x;
    s.nY = y;
    s.nBlur = blur;
    s.nSpread = spread;
    s.nOpacity = 100;
    return s;
}

// One row of the table. run is a plain function pointer, so the lambdas cannot capture; each
// builds its own records and takes what else it needs from the mask.
struct Call {
    const char* name;
    int32_t (*run)(HKOBUF mask, HKOBUF* out, SHADOWPOS* pos);
};

// In the rows named for an engine, the second of the two 0 or 1 arguments after pos goes with the
// engine: 1 in the soft rows, 0 in the pyramid rows. Keep name and argument in step when adding a
// row, since the name is what a failure prints.
const Call kCalls[] = {
    {"offset, soft engine",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_RIGHT_DOWN, 5, 3, 100, 12);
         return koCreateShadow(m, &p, out, pos, 1, 1, nullptr);
     }},
    {"offset, soft engine, more softness across than down",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_RIGHT_DOWN, 5, 3, 100, 0);
         // The softness in p is 0 and the two unequal values, 17 and 4, travel in this record.
         const SOFTNESSXY s{sizeof(SOFTNESSXY), 17, 4, 0};
         return koCreateShadowXY(m, &p, &s, out, pos, 1, 1, KO_FLOOR_LIMIT, nullptr);
     }},
    {"halo, pyramid engine, levels kept",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_CENTER, 0, 0, 100, 9);
         return koCreateShadow(m, &p, out, pos, 0, 0, nullptr);
     }},
    {"floor, 2 x 2 means, soft engine",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_FLOOR, 30, 20, 150, 6);
         return koCreateFloorShadow(m, &p, out, pos, 1, 1, 100, nullptr);
     }},
    {"offset, pyramid engine, more softness across than down",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_RIGHT_DOWN, 5, 3, 100, 0);
         const SOFTNESSXY s{sizeof(SOFTNESSXY), 24, 8, 0};
         return koCreateShadowXY(m, &p, &s, out, pos, 1, 0, KO_FLOOR_LIMIT, nullptr);
     }},
    {"offset, pyramid engine, softness down only",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_RIGHT_DOWN, 5, 3, 100, 0);
         const SOFTNESSXY s{sizeof(SOFTNESSXY), 0, 30, 0};
         return koCreateShadowXY(m, &p, &s, out, pos, 0, 0, KO_FLOOR_LIMIT, nullptr);
     }},
    {"floor, pyramid engine, softness across only",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_FLOOR, 30, 20, 150, 0);
         const SOFTNESSXY s{sizeof(SOFTNESSXY), 20, 0, 0};
         return koCreateShadowXY(m, &p, &s, out, pos, 1, 0, 100, nullptr);
     }},
    {"mirrored floor, nearest samples, pyramid engine",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM p = kotest::Param(ST_FLOOR_MIRROR, 40, 3, 150, 5);
         return koCreateFloorShadow(m, &p, out, pos, 1, 0, 100, nullptr);
     }},
    {"outer, spread",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         // The arguments run blur, spread, x, y: blur 12, spread 7, offset (3, 2).
         const STYLESHADOW s = Style(12, 7, 3, 2, KSF_DITHER);
         return koStyleShadow(m, &s, out, pos, nullptr);
     }},
    {"outer, radii apart",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         STYLESHADOW s = Style(4, 0, 1, 2, KSF_BLUR_Y);
         // With KSF_BLUR_Y set, the second blur value goes into nReserved: 4 in nBlur, 15 here.
         s.nReserved = 15;
         return koStyleShadow(m, &s, out, pos, nullptr);
     }},
    {"inner, choke",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         // The choke is a negative spread, here -3.
         const STYLESHADOW s = Style(9, -3, 2, 1, KSF_INNER);
         return koStyleShadow(m, &s, out, pos, nullptr);
     }},
    {"stack",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         // Mixes two outer shadows with an inner one, and positive with negative spread. Dithering
         // is asked for in the call, not in the records.
         const STYLESHADOW list[3] = {Style(6, 0, 0, 3), Style(20, -4, 0, 9), Style(4, 2, 1, 1, KSF_INNER)};
         return koStyleStack(m, 0, list, 3, KSF_DITHER, out, pos, nullptr);
     }},
    {"contact",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const SHADOWPARAM floor = kotest::Param(ST_FLOOR, 30, 10, 150, 0);
         const CONTACTSTYLE c{sizeof(CONTACTSTYLE), 2, 16, 100, 30, 20, KSF_DITHER};
         return koStyleContactShadow(m, &floor, &c, 100, out, pos, nullptr);
     }},
    {"two lights",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         LIGHTSHADOW s{};
         s.cbSize = sizeof s;
         s.nTilt = 35;
         s.nFarOpacity = 40;
         s.nFlags = KSF_DITHER;
         // Must match the lights filled in below; the rest of the array stays zero from the
         // initialiser.
         s.nCount = 2;
         s.aLights[0] = LIGHT{25, 40, 6, 80};
         s.aLights[1] = LIGHT{190, 55, 2, 60};
         return koLightShadow(m, &s, out, pos, nullptr);
     }},
    {"long shadow",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         const LONGSHADOW s{sizeof(LONGSHADOW), 160, 40, 90, 10, 0};
         return koLongShadow(m, &s, out, pos, nullptr);
     }},
    {"long shadow, blurred along it",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         // Both the outer record and the LONGSHADOW inside it carry their own size field.
         const LONGSHADOWBLUR s{sizeof(LONGSHADOWBLUR), {sizeof(LONGSHADOW), 200, 30, 90, 10, 0}, 9};
         return koLongShadowBlurred(m, &s, out, pos, nullptr);
     }},
    {"reflection, blurred, of an object coloured from the mask",
     [](HKOBUF m, HKOBUF* out, SHADOWPOS* pos) {
         // koReflection gets a 32 bit object instead of the mask, so one is built here with the
         // mask as its alpha. The colours change from pixel to pixel, so that swapped or shifted
         // pixels would show: at i = 100 with coverage 255 the bytes are 188 (700 mod 256), 165,
         // 33 and 255.
         const std::vector<uint8_t> a = kotest::Pixels(m);
         std::vector<uint8_t> bgra(a.size() * 4);
         for (size_t i = 0; i < a.size(); ++i) {
             bgra[4 * i] = uint8_t(i * 7);
             bgra[4 * i + 1] = uint8_t(a[i] ^ 0x5A);
             bgra[4 * i + 2] = uint8_t(i / 3);
             bgra[4 * i + 3] = a[i];
         }
         BUFINFO info;
         buf32GetInfo(m, &info);
         HKOBUF object = kotest::MakeBuffer(info.nWidth, info.nHeight, bgra, 32);
         const REFLECTION r{sizeof(REFLECTION), 70, 90, 11, 0};
         const int32_t ok = koReflection(object, &r, out, pos, nullptr);
         // Freed before RunCall reads the output, so the reflection has to stand on its own
         // without the object.
         buf32Free(object);
         return ok;
     }},
};

struct Size {
    int32_t w, h;
};

// One pixel, one column, one row, tall and wide thin frames, a width of
// 64 x 64 blocks and one column more, and bands of several blocks with a
// short last one.
const Size kSizes[] = {{1, 1}, {1, 641}, {5997, 1}, {6000, 3}, {3, 1500}, {4097, 7}, {1283, 29}, {257, 190}};

struct Result {
    int32_t ok = 0;
    SHADOWPOS pos{};
    std::vector<uint8_t> px;
    // The pixels are compared last, so the long vector is walked only when the return value and
    // placement already agree. Two failed runs can compare equal, which is why the test also
    // demands that the reference run succeeded.
    bool operator==(const Result& o) const {
        return ok == o.ok && pos.nLeft == o.pos.nLeft && pos.nTop == o.pos.nTop &&
               pos.nWidth == o.pos.nWidth && pos.nHeight == o.pos.nHeight && px == o.px;
    }
};

// Copies the pixels out and frees the buffer at once. After a failed call px stays empty and
// nothing is freed.
Result RunCall(const Call& call, HKOBUF mask) {
    Result r;
    HKOBUF out = 0;
    r.ok = call.run(mask, &out, &r.pos);
    if (r.ok) {
        r.px = kotest::Pixels(out);
        buf32Free(out);
    }
    return r;
}

class WidestBandTest : public kotest::KoTest {};

TEST_F(WidestBandTest, EveryCallGivesTheOneThreadBytesAtEveryThreadCount) {
    for (const Size& size : kSizes) {
        // Ragged coverage with grey levels; every edge pixel of the corners
        // is on.
        HKOBUF mask = kotest::MakeMask(size.w, size.h, [](int32_t x, int32_t y) {
            // Where the remainder is 12 or more, the grey is 0, 60, 120 or 180. At (1, 0) the
            // remainder is 13, so the value is (1 ^ 0) % 4 * 60 = 60; at (2, 0) it is 26 % 17 = 9,
            // so 255.
            return uint8_t((x * 13 + y * 7) % 17 < 12 ? 255 : (x ^ y) % 4 * 60);
        });
        for (const Call& call : kCalls) {
            SCOPED_TRACE(testing::Message() << call.name << ", " << size.w << " x " << size.h);
            Result one;
            {
                // The inner block ends this object's life before the loop below sets up other
                // counts.
                const kotest::ThreadCount count(1);
                one = RunCall(call, mask);
            }
            // Without this a call that fails at every thread count would pass, since empty results
            // match each other.
            EXPECT_TRUE(one.ok);
            // On masks with one row, even 2 threads are more than there are mask rows to share
            // out.
            for (int32_t threads : {2, 3, 8, 16}) {
                const kotest::ThreadCount count(threads);
                EXPECT_TRUE(RunCall(call, mask) == one) << threads << " threads";
            }
        }
        buf32Free(mask);
    }
}

}  // namespace
