// Where a shadow lies and the canvas that is written for it, exactly as
// making it gives them: the one answer behind `make` and `predict`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "library_call/library_call.h"
#include "picture/composite.h"
#include "request/shadow_request.h"

namespace ko::host {

// Whether the request's picture is painted whole by the library (a list
// of shadows or an inner one), so that its canvas is the placement.
bool PaintsWholePicture(const ShadowRequest& req);

// The canvas written for a shadow at pos of a width x height image: the
// placement's own for a whole picture or a mask alone, else the smallest
// that holds the image and the shadow.
Layout CanvasOf(int32_t width, int32_t height, const SHADOWPOS& pos, bool wholePicture, bool shadowOnly);

// Makes the shadow of the image's mask as the request says: a whole
// picture into `picture` (its placement in shadow.pos), else the mask into
// `shadow`. release: the mask may be freed once the library has its copy.
std::string MakeRequestedShadow(const Image& image, std::vector<uint8_t>& mask, const ShadowRequest& req,
                                bool release, const PROGRESSINFO* progress, ShadowResult& shadow,
                                Image& picture);

// The placement the shadow will have, at the least cost that is still
// exact: from the size alone for the offset types of the engines and a long
// shadow without a blur, from the object's bounds for their floor types and
// the lights' shadow, else by making it.
std::string PlaceShadow(const Image& image, std::vector<uint8_t>& mask, const ShadowRequest& req,
                        SHADOWPOS& pos);

}  // namespace ko::host
