// One finished item: the mask taken from the picture, its shadow in the
// look the options ask for, the picture composited over it (on a
// background colour or picture, blended, in linear light, tinted, with
// the photographed shadow kept or a reflection), encoded and written. The
// tool, the Python module and the batch runner make their items here, so
// that each gives the same bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/codec.h"
#include "image/image.h"
#include "item/item_check.h"
#include "koshadow.h"
#include "picture/composite.h"

namespace ko::host {

// An item's share of its progress: reading to kItemRead, the shadow to
// kItemShadow, then the writing.
constexpr double kItemRead = 0.15, kItemShadow = 0.30;

// How the item is made: its limits, and the caller's hooks.
struct ItemContext {
    const std::atomic<bool>* cancel = nullptr;
    int64_t maxPixels = 268'435'456;  // images, shadows and pictures of more pixels are refused
    uint64_t maxMemory = 0;           // 0: DefaultMaxMemory()
    bool acceptDamaged = false;       // read a damaged file as far as it goes, with a warning
    int encodeThreads = 0;            // 0: one per core
    // Asked for the item's forecast peak of memory before its pixels are
    // read; false after a stop.
    std::function<bool(uint64_t bytes)> admit;
    std::function<void(double fraction)> progress;  // of the whole item, 0..1
    const PROGRESSINFO* shadowProgress = nullptr;   // the library's, during the shadow
    // Opens the output, lets encode fill the stream and commits it unless
    // encode failed; an empty string or the fault. Unset: the output path
    // is written through a temporary beside it, flushed to the disk, and a
    // rename.
    std::function<std::string(const std::function<std::string(std::FILE*)>& encode)> write;
};

// What the item gave.
struct ItemReport {
    std::string error;           // empty: made; kCancelled after a stop
    bool errorAtOutput = false;  // the fault concerns the output, not the input
    // "NAME: note: ..." and "NAME: warning: ...", NAME the input or the output.
    std::vector<std::string> notes;
    SHADOWPOS placement{};
    Layout layout{};
    int32_t imageWidth = 0, imageHeight = 0;  // the picture laid on the canvas
    int channels = 0, depth = 0;              // the output's, as written
    int inputDepth = 0;                       // the picture's
    Format format = Format::kPng;
    bool lean = false;  // the picture was read by rows, twice
    nlohmann::json params;
};

// The format an output gets: the options', else its name's extension; a
// JPEG needs a background or the mask alone. An empty string or the fault.
std::string OutputFormatOf(const CheckedItem& s, const std::string& output, Format& f);

// From an input file (- standard input) to an output in format f. output
// names the file written (or, with ctx.write, the target in messages).
ItemReport MakeItemFile(const CheckedItem& s, const std::string& input, const std::string& output, Format f,
                        const ItemContext& ctx);

// From a decoded picture to the finished one, in memory: picture is the
// output's pixels (RGBA, RGB, grey or the mask, at the output's depth)
// with the input's metadata.
ItemReport MakeItemPicture(const CheckedItem& s, Image image, const ItemContext& ctx, Image& picture);

// Writes through a temporary ".NAME.XXXXXX.tmp" beside path, flushed to
// the disk before the rename and the folder after it; nothing is left
// under either name on a failure. An empty string or the fault.
std::string WriteFileAtomically(const std::string& path,
                                const std::function<std::string(std::FILE*)>& encode);

}  // namespace ko::host
