// The pyramid blur computed from its definition, one pixel at a time.
#include "blur/pyramid_blur_reference.h"

#include "blur/pyramid_pass.h"
#include "blur/pyramid_rebuild.h"

namespace ko {

void RebuildRowReference(const PyramidRowInput& in, uint8_t* out) {
    const int32_t w = in.width;
    if (in.state->everyColumn) {
        // No softening across: every column is rebuilt, none lies in between.
        for (int32_t x = 0; x < w; ++x) out[x] = PyramidRebuiltValue(in, x);
        return;
    }
    for (int32_t x = 0; x < w; x += 2) out[x] = PyramidRebuiltValue(in, x);
    if (w % 2 == 0) out[w - 1] = PyramidRebuiltValue(in, w - 1);
    PyramidFillBetweenColumns(out, w);
}

int32_t PyramidBlurReference(HKOBUF src, HKOBUF dst, int32_t softness, const PROGRESSINFO* progress) {
    ReferenceRebuilder rebuilder;
    return RunPyramidPass(src, dst, softness, progress, rebuilder, softness);
}

int32_t PyramidBlurReferenceXY(HKOBUF src, HKOBUF dst, int32_t softnessX, int32_t softnessY,
                               const PROGRESSINFO* progress) {
    ReferenceRebuilder rebuilder;
    return RunPyramidPass(src, dst, softnessX, progress, rebuilder, softnessY);
}

}  // namespace ko
