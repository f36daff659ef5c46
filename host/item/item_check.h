// The checks of one item's options against the ranges the library takes,
// into the records it is made with. Each complaint is one line, naming the
// option as the command line writes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image/codec.h"
#include "image/image.h"
#include "item/item_options.h"
#include "koshadow_looks.h"
#include "picture/backdrop.h"
#include "picture/composite.h"
#include "request/shadow_request.h"

namespace ko::host {

// The name of shadow type t (0..6).
const char* TypeName(int32_t t);
// A type given by name or by its number.
std::optional<int32_t> ParseType(const std::string& text);

// The shadow record and flags; floorOnly: the floor types alone.
std::string CheckShadow(const ShadowOptions& s, bool floorOnly, ShadowRequest& out);
// N, or NxM for one amount across and another down (down left empty for
// N); false, with nothing changed, when the text is neither.
bool ParseAcrossDown(const std::string& text, int64_t& across, std::optional<int64_t>& down);
// N, or XxY for one amount across and another down, into s's softness; an
// empty string or what is wrong.
std::string ParseSoftness(const std::string& text, ShadowOptions& s);
std::string CheckMaskName(const std::string& name, MaskSource& mask);
std::string CheckOpacity(int64_t opacity);
// START,LENGTH[,BLUR] of a reflection into its record.
std::string ParseReflection(const std::string& text, REFLECTION& out);
// Builds req.style from the looks, unless an engine was chosen. rgba is the
// shadow colour, opacity its opacity; a stacked style cannot be written as
// a mask alone.
std::string CheckStyle(const ShadowOptions& shadow, const StyleOptions& s, const uint8_t rgba[4],
                       int64_t opacity, bool shadowOnly, ShadowRequest& req);
// Whether a background names a picture file rather than a colour.
bool BackgroundIsPicture(const std::string& background);

// One item, checked.
struct CheckedItem {
    ItemOptions options;  // as given
    ShadowRequest req;
    MaskSource source{};
    uint8_t rgba[4] = {0, 0, 0, 255};  // the shadow colour
    ShadowStyle style;                 // the colour and opacity composited
    int64_t floorLimit = 100;          // as the parameters state it
    uint8_t key[4] = {255, 255, 255, 255};
    int keepDepth = 0;  // keep-shadow: how dark a shadow on the key may be, in percent
    EncodeOptions encode;
    uint8_t background[4] = {0, 0, 0, 255};
    std::shared_ptr<const Image> backdrop;  // a background picture
    BackdropFit fit = BackdropFit::kCover;
    ShadowBlend blend = ShadowBlend::kNormal;
    std::optional<REFLECTION> reflection;
};

// The shadow alone: its record, colour, opacity and mask source.
std::string ResolveShadow(const ItemOptions& o, CheckedItem& out);
// Every option: the shadow, the output's encoding, the background (a
// picture read here, or shared with base when base names the same file)
// and the looks laid over it.
std::string CheckItem(const ItemOptions& o, CheckedItem& out, int64_t maxPixels,
                      const std::atomic<bool>* cancel = nullptr, const CheckedItem* base = nullptr);

}  // namespace ko::host
