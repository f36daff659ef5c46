/*
 * Decides where a shadow lies and how large its canvas is, and makes the shadow either as a mask
 * or as a whole picture. PlaceShadow tries the cheap forecasts first and falls back on
 * MakeRequestedShadow, whose picture and mask it throws away, keeping only the position.
 */
#include "library_call/placement.h"

#include "library_call/forecast.h"

namespace ko::host {

bool PaintsWholePicture(const ShadowRequest& req) {
    return req.style && req.style->stack;
}

Layout CanvasOf(int32_t width, int32_t height, const SHADOWPOS& pos, bool wholePicture, bool shadowOnly) {
    // The offsets are widened before they are negated, because the negative of INT32_MIN does not
    // fit 32 bits. A shadow at nLeft -12 puts the image at column 12.
    if (wholePicture || shadowOnly)
        return Layout{pos.nWidth, pos.nHeight, -int64_t{pos.nLeft}, -int64_t{pos.nTop}, 0, 0};
    return ComputeLayout(width, height, pos);
}

std::string MakeRequestedShadow(const Image& image, std::vector<uint8_t>& mask, const ShadowRequest& req,
                                bool release, const PROGRESSINFO* progress, ShadowResult& shadow,
                                Image& picture) {
    if (PaintsWholePicture(req))
        return MakeStackedPicture(image, mask, *req.style, progress, shadow.pos, picture);
    return release ? MakeShadowReleasing(mask, image.width, image.height, req, progress, shadow)
                   : MakeShadow(mask, image.width, image.height, req, progress, shadow);
}

std::string PlaceShadow(const Image& image, std::vector<uint8_t>& mask, const ShadowRequest& req,
                        SHADOWPOS& pos) {
    if (!req.style) {
        if (req.IsFloor()) return PredictFloorShadow(mask, image.width, image.height, req, pos);
        Forecast f;
        if (!ForecastImage(image.width, image.height, req, true, f) || !f.exact)
            return "the shadow cannot be placed at this size";
        pos = f.pos;
        return {};
    }
    bool known = false;
    // A forecast that succeeds with known still false has no answer, so control falls through to
    // the full making.
    if (!PaintsWholePicture(req))
        if (std::string err = PredictStyledShadow(mask, image.width, image.height, *req.style, pos, known);
            !err.empty() || known)
            return err;
    ShadowResult shadow;
    Image picture;
    if (std::string err = MakeRequestedShadow(image, mask, req, false, nullptr, shadow, picture);
        !err.empty())
        return err;
    pos = shadow.pos;
    return {};
}

}  // namespace ko::host
