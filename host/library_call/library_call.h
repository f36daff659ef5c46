// The calls into the koShadow library shared by every face: a mask goes in as a buffer of
// the buffer service, the shadow comes back as bytes with its placement.
// Every buffer taken here is freed on every path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "koshadow.h"
#include "koshadow_style.h"
#include "library_call/shadow_mask.h"
#include "picture/owned_buffer.h"
#include "request/shadow_request.h"

namespace ko::host {

// Hands a width x height mask to the library: a copy in a new 8-bit buffer
// of the buffer service, into out; with harden reduced to 0 and 255 at
// MASK_THRESHOLD. False when the service refuses it (out of memory).
bool MaskToBuffer(const uint8_t* mask, int32_t width, int32_t height, OwnedBuffer& out, bool harden = false);

struct ShadowResult {
    SHADOWPOS pos{};
    ShadowMask mask;  // pos.nWidth x pos.nHeight bytes
};

// Whether the library takes the mask of an engine's shadow (and frees it
// once read) rather than only reading it: wherever its taking entry makes
// what the request's own entry would. A floor type at the default floor
// limit, whose reports name another entry's sites, and an offset type given
// a floor limit are made by their own entries.
inline bool LibraryTakesMask(const ShadowRequest& req) {
    return !req.style && (req.softnessY || req.IsFloor() == req.floorLimit.has_value());
}

// What a failed call returns as its fault: exactly this text after a
// cancel, so that callers can tell it apart.
extern const char* const kCancelled;

// Makes the shadow of the width x height mask. Returns an empty string or
// the fault.
std::string MakeShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                       const ShadowRequest& req, const PROGRESSINFO* progress, ShadowResult& out);
// The same, freeing the mask's memory as soon as the library has its copy,
// so that the two are not held while the shadow is made.
std::string MakeShadowReleasing(std::vector<uint8_t>& mask, int32_t width, int32_t height,
                                const ShadowRequest& req, const PROGRESSINFO* progress, ShadowResult& out);

// The placement a floor shadow of the mask will have.
std::string PredictFloorShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                               const ShadowRequest& req, SHADOWPOS& out);

// The placement of a style the library predicts before the work: a long
// shadow without a blur (from the size) and the lights' shadow (from the
// content of the mask as the style takes it). `known` is false for the
// other styles, which are placed by making them.
std::string PredictStyledShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                                const StyleRequest& style, SHADOWPOS& out, bool& known);

// The smallest rectangle holding every non-zero pixel (the whole mask when
// it has none), as left, top, width, height.
std::string ContentBounds(const std::vector<uint8_t>& mask, int32_t width, int32_t height, SHADOWPOS& out);

// The shadow mask of a style with one shadow (an outer or a contact floor
// shadow). With `release` (the mask itself), the mask's memory is freed as
// soon as the library has its copy.
std::string MakeStyledShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                             const StyleRequest& style, const SHADOWPARAM& floor, int32_t floorLimit,
                             const PROGRESSINFO* progress, ShadowResult& out,
                             std::vector<uint8_t>* release = nullptr);

// The finished picture of a stacked or inner style: the object and its
// shadows on a canvas at pos of the image's frame, as straight-alpha RGBA
// at the image's depth whatever its channels, with the image's metadata.
// An 8-bit image is painted by the library's stack; a 16-bit one in the
// host at 16 bits, from each shadow's mask, in the same order and place.
std::string MakeStackedPicture(const Image& image, const std::vector<uint8_t>& mask,
                               const StyleRequest& style, const PROGRESSINFO* progress, SHADOWPOS& pos,
                               Image& picture);

// The long shadow of src as style describes it, softened by the round blur
// of style.shadows[0] when its radius is not 0, into out at pos; the
// library's answer (0: failed, with its reports).
int32_t CallLongShadow(HKOBUF src, const StyleRequest& style, OwnedBuffer& out, SHADOWPOS& pos,
                       const PROGRESSINFO* progress);

// Adds the shadow the object cast on the backdrop of its photograph
// (koKeptShadow; coverage is the key mask, key its colour) to the made
// shadow: the mask becomes the larger of the kept shadow and the made one
// at madeOpacity percent, on a canvas holding both, to be drawn at full
// opacity. Returns an empty string or the fault.
// The reach of a kept shadow as every face takes it: 0 is half the
// picture's larger side (at most KS_MAX_SPREAD), any other value itself.
inline int32_t KeptShadowReach(int32_t reach, int32_t width, int32_t height) {
    return reach ? reach : std::min<int32_t>(KS_MAX_SPREAD, std::max(width, height) / 2);
}

std::string KeepPhotographedShadow(const Image& image, const std::vector<uint8_t>& coverage,
                                   const uint8_t key[3], int32_t threshold, int32_t reach,
                                   int32_t madeOpacity, ShadowResult& shadow);

// Whether a shadow of req can be tinted: one offset shadow (an engine's or
// one outer style shadow), without hardening or a spread, so that the
// colour planes blur to the same place as the mask. Returns an empty
// string or why not.
std::string TintableShadow(const ShadowRequest& req);

// The tint of the made shadow: where the object is partly transparent the
// shadow takes the object's colour, where it is opaque the shadow colour
// rgb. The object's colour, mixed so and weighted by its coverage, is
// blurred as the mask was, three times, into rgb (pos.nWidth x pos.nHeight
// RGB) for CompositePlan::shadowRgb. Returns an empty string or the fault.
std::string TintShadow(const Image& image, const std::vector<uint8_t>& coverage, const ShadowRequest& req,
                       const uint8_t colour[3], const ShadowResult& shadow, std::vector<uint8_t>& rgb);

}  // namespace ko::host
