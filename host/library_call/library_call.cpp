/*
 * Turns masks and images into buffers of the buffer service, runs the koShadow library on them,
 * and brings back a shadow mask with its placement, a finished picture, or a placement alone. A
 * plain request goes straight to an engine, while one with a style is passed on to the style
 * calls; stacks of shadows and the photographed shadow have their own paths. Faults travel as
 * text, with an empty string for success. The library leaves its reports on the calling thread, so
 * the entries that call it clear them first and read them only after a failed call. Source buffers
 * are given back early on the mask-making paths, to keep peak memory down.
 */
#include "library_call/library_call.h"

#include "picture/composite.h"
#include "picture/layered_paint.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ko32base.h"
#include "ko32comm.h"
#include "library_call/report.h"
#include "picture/owned_buffer.h"

namespace ko::host {
namespace {

using Buffer = OwnedBuffer;

// A lock on a buffer, paired with its unlock.
class Lock {
  public:
    // Both the answer and the pointer must be good before the lock counts as held, so callers test
    // Bits() for null before touching the buffer.
    Lock(HKOBUF h, int32_t mode) : h_(h) { ok_ = buf32Lock(h, mode, &bits_) != 0 && bits_ != nullptr; }
    // A copy would unlock the same buffer a second time.
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
        if (ok_) buf32Unlock(h_);
    }
    uint8_t* Bits() const { return ok_ ? bits_ : nullptr; }

  private:
    // The handle is borrowed: the buffer has to outlive the lock, so a Lock is declared after its
    // buffer and is destroyed before it.
    HKOBUF h_;
    uint8_t* bits_ = nullptr;
    bool ok_ = false;
};

// Only the pointer goes on, so the mask must hold at least width x height bytes; its size is not
// compared here.
bool ToBuffer(const std::vector<uint8_t>& mask, int32_t width, int32_t height, Buffer& buf,
              bool harden = false) {
    return MaskToBuffer(mask.data(), width, height, buf, harden);
}

// The 8-bit mask of a result buffer: the buffer itself, held by out.
std::string TakeMask(Buffer& result, const SHADOWPOS& pos, ShadowResult& out) {
    // The sides are widened before they are multiplied, so the product is not formed in 32 bits
    // where size_t is wider.
    if (!out.mask.Hold(result, static_cast<size_t>(pos.nWidth) * static_cast<size_t>(pos.nHeight)))
        return "cannot read the shadow";
    // Written last, so a failed hold leaves the caller's placement as it was.
    out.pos = pos;
    return {};
}

// Why the library failed, from the reports it left on this thread.
std::string LibraryFault(const char* what) {
    // A cancel is looked for first and returned as the bare kCancelled text, with nothing added,
    // because callers recognise it by its exact wording. Refused parameters get a sentence of
    // their own, while other codes keep what was being attempted and add the report's text.
    const LibraryReport r = ReadReport();
    if (r.Cancelled()) return kCancelled;
    std::string fault = std::string("the library could not ") + what;
    if (r.any) {
        if (r.code == ERR_PARAM)
            fault = "the library refused the shadow parameters";
        else if (r.code == ERR_FAIL)
            // The checks passed, so a step failed for want of memory.
            fault = std::string("out of memory: the library could not ") + what + ReportText(r);
        else
            fault += ReportText(r);
    } else {
        // Without a report the cause is unknown, so the text only suggests one.
        fault += " (out of memory?)";
    }
    return fault;
}

}  // namespace

// The pixels are copied as one block of width x height bytes, which relies on the rows of an 8-bit
// buffer following each other without padding.
bool MaskToBuffer(const uint8_t* mask, int32_t width, int32_t height, OwnedBuffer& out, bool harden) {
    if (!buf32Alloc(out.Out(), 8, width, height, 0, nullptr)) return false;
    Lock lock(out.Get(), BUF32_LOCK_WRITE);
    if (!lock.Bits()) return false;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::memcpy(lock.Bits(), mask, n);
    // The second pass reads the caller's mask and overwrites the copy, so the caller's bytes stay
    // soft. A pixel equal to MASK_THRESHOLD becomes 255 and one just below it becomes 0.
    if (harden)
        for (size_t i = 0; i < n; ++i) lock.Bits()[i] = mask[i] < MASK_THRESHOLD ? 0 : 255;
    return true;
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this source file.
const char* const kCancelled = "cancelled";

namespace {

// The shared body of MakeShadow and MakeShadowReleasing. When release is set it points at the same
// vector as mask, so mask must not be read once the copy has been made.
std::string MakeShadowFrom(const std::vector<uint8_t>& mask, std::vector<uint8_t>* release, int32_t width,
                           int32_t height, const ShadowRequest& req, const PROGRESSINFO* progress,
                           ShadowResult& out) {
    if (req.style)
        return MakeStyledShadow(mask, width, height, *req.style, req.param, req.EffectiveFloorLimit(),
                                progress, out, release);
    // Old reports on this thread would otherwise be taken for the cause of a failure in this run.
    c32ClearDLLErrInfo();
    Buffer src;
    if (!ToBuffer(mask, width, height, src)) return "out of memory for the mask";
    // Swapping with a temporary gives the memory back; clear() would empty the vector but keep its
    // capacity.
    if (release) std::vector<uint8_t>().swap(*release);
    Buffer result;
    SHADOWPOS pos{};
    // Taken, the mask is freed once read, not held beside the buffers the
    // shadow is made in.
    const int32_t down = req.softnessY.value_or(req.param.nSoftness);
    // Without a softness of its own down, the shadow takes the one across in both directions. Only
    // the taking entry receives this record, and LibraryTakesMask holds for any unstyled request
    // with softnessY, so the other two entries never drop that value.
    const SOFTNESSXY xy{sizeof(SOFTNESSXY), req.param.nSoftness, down, 0};
    // With softnessY unset, the taking entry serves a floor type with a limit and an offset type
    // without one. What remains is an offset type with a limit, which goes to koCreateFloorShadow,
    // and a floor type without one, which goes to koCreateShadow.
    const int32_t ok =
        LibraryTakesMask(req)
            ? koCreateShadowTaking(src.Out(), &req.param, &xy, result.Out(), &pos, req.harden, req.softBlur,
                                   req.EffectiveFloorLimit(), progress)
        : req.floorLimit
            ? koCreateFloorShadow(src.Get(), &req.param, result.Out(), &pos, req.harden, req.softBlur,
                                  *req.floorLimit, progress)
            : koCreateShadow(src.Get(), &req.param, result.Out(), &pos, req.harden, req.softBlur, progress);
    // The mask's memory goes back before the shadow is held, not kept by
    // the service beside it.
    src.GiveBack();
    if (!ok) return LibraryFault("make the shadow");
    BUFINFO info{};
    // TakeMask counts its bytes from pos, not from the buffer, so the two must agree before the
    // mask is held.
    if (!buf32GetInfo(result.Get(), &info) || info.nBitCount != 8 || info.nWidth != pos.nWidth ||
        info.nHeight != pos.nHeight)
        return "the library returned a shadow that does not match its placement";
    return TakeMask(result, pos, out);
}

}  // namespace

// Makes the long shadow in one library call, or in two when a blur follows. It neither clears nor
// reads the reports; the caller does both.
int32_t CallLongShadow(HKOBUF src, const StyleRequest& style, OwnedBuffer& out, SHADOWPOS& pos,
                       const PROGRESSINFO* progress) {
    const LONGSHADOWBLUR look = style.BlurredLook();
    // No shadow entry, or a radius of 0, means the first result is already the final one.
    if (style.shadows.empty() || style.shadows[0].nBlur == 0)
        return koLongShadowBlurred(src, &look, out.Out(), &pos, progress);
    OwnedBuffer cast;
    SHADOWPOS at{}, blurred{};
    // The second call takes the first one's result as its mask, and the short circuit keeps it
    // from running when there is none.
    if (!koLongShadowBlurred(src, &look, cast.Out(), &at, progress) ||
        !koStyleShadow(cast.Get(), &style.shadows[0], out.Out(), &blurred, progress))
        return 0;
    // The blurred placement is measured from the cast's own corner, so the offsets add up while
    // the size is that of the blurred result. A cast at (-10, 0) blurred to (-6, -6) lies at (-16,
    // -6) from the image.
    pos = SHADOWPOS{at.nLeft + blurred.nLeft, at.nTop + blurred.nTop, blurred.nWidth, blurred.nHeight};
    return 1;
}

namespace {

// Takes the caller's buffer by reference so that it can give the mask back before the result is
// held. The reports were cleared by MakeStyledShadow.
std::string MakeLongShadow(Buffer& src, const StyleRequest& style, const PROGRESSINFO* progress,
                           ShadowResult& out) {
    Buffer result;
    SHADOWPOS pos{};
    const int32_t ok = CallLongShadow(src.Get(), style, result, pos, progress);
    src.GiveBack();
    if (!ok) return LibraryFault("make the long shadow");
    return TakeMask(result, pos, out);
}

}  // namespace

// Measures the photographed shadow through the library, then lays it and the made shadow on one
// canvas, keeping the larger value at each pixel. The made shadow is scaled by its opacity here,
// which is why the result is drawn at full opacity afterwards.
std::string KeepPhotographedShadow(const Image& image, const std::vector<uint8_t>& coverage,
                                   const uint8_t key[3], int32_t threshold, int32_t reach,
                                   int32_t madeOpacity, ShadowResult& shadow) {
    c32ClearDLLErrInfo();
    Buffer photo, object, kept;
    uint8_t* bits = nullptr;
    if (!buf32Alloc(photo.Out(), 32, image.width, image.height, 0, nullptr) ||
        !buf32Lock(photo.Get(), BUF32_LOCK_WRITE, &bits) || !bits)
        return "out of memory for the photographed shadow";
    const size_t w = static_cast<size_t>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * w * 4;
        Rgba8Row(image, y, row);
        // Rgba8Row writes red first and the buffer wants blue first, so bytes 0 and 2 of each
        // pixel change places.
        for (size_t x = 0; x < w; ++x) std::swap(row[4 * x], row[4 * x + 2]);
    }
    // The write lock ends here, before the handle goes to the library.
    buf32Unlock(photo.Get());
    if (!ToBuffer(coverage, image.width, image.height, object))
        return "out of memory for the photographed shadow";
    // The key is packed with key[0] in the high byte: 10, 200, 30 becomes 0x0AC81E.
    const KEPTSHADOW k{sizeof(KEPTSHADOW), (key[0] << 16) | (key[1] << 8) | key[2], threshold, reach, 0};
    SHADOWPOS at{};
    if (!koKeptShadow(photo.Get(), object.Get(), &k, kept.Out(), &at, nullptr))
        return LibraryFault("measure the photographed shadow");
    ShadowResult measured;
    if (std::string err = TakeMask(kept, at, measured); !err.empty()) return err;
    // Both on one canvas, the larger of the two.
    const SHADOWPOS& p = shadow.pos;
    // The canvas starts from the image's own frame, so left and top are never above 0 and the
    // image always fits. Edges are summed in 64 bits because a placement plus its size may pass
    // the 32-bit range.
    const int64_t left = std::min<int64_t>(0, p.nLeft), top = std::min<int64_t>(0, p.nTop);
    const int64_t right = std::max<int64_t>(image.width, int64_t{p.nLeft} + p.nWidth);
    const int64_t bottom = std::max<int64_t>(image.height, int64_t{p.nTop} + p.nHeight);
    const int64_t cw = right - left, ch = bottom - top;
    // The limit on the area also keeps each side within int32_t, which the casts into shadow.pos
    // at the end rely on.
    if (cw * ch > INT32_MAX) return "the photographed shadow and the made one do not fit one canvas";
    std::vector<uint8_t> both(static_cast<size_t>(cw * ch), 0);
    // Canvas coordinates are image coordinates less left and top. With left -5, top -3 and a
    // canvas 120 wide, image row 0 starts at 3 * 120 + 5 = 365.
    for (int32_t y = 0; y < image.height; ++y)
        std::memcpy(&both[static_cast<size_t>((y - top) * cw - left)],
                    &measured.mask[static_cast<size_t>(y) * w], w);
    uint8_t scale[256];
    // Rounds to the nearest step: at 60 percent, 255 becomes 153 and 200 becomes 120. The opacity
    // must lie within 0 to 100 for the results to fit a byte.
    for (int32_t v = 0; v < 256; ++v) scale[v] = static_cast<uint8_t>((v * madeOpacity + 50) / 100);
    for (int32_t y = 0; y < p.nHeight; ++y) {
        const uint8_t* s = &shadow.mask[static_cast<size_t>(y) * static_cast<size_t>(p.nWidth)];
        uint8_t* d = &both[static_cast<size_t>((p.nTop + y - top) * cw + (p.nLeft - left))];
        // Taking the larger value rather than the sum keeps places covered by both shadows from
        // darkening twice.
        for (int32_t x = 0; x < p.nWidth; ++x) d[x] = std::max(d[x], scale[s[x]]);
    }
    shadow.mask = std::move(both);
    // p refers to shadow.pos, so the placement may change only now that the loop above has
    // finished with it.
    shadow.pos = SHADOWPOS{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(cw),
                           static_cast<int32_t>(ch)};
    return {};
}

// The tint is found by dividing a blurred colour plane by the blurred mask, which works only if
// both went through the same steps. A step that depends on pixel values, such as a threshold,
// would treat a dark channel differently from the mask.
std::string TintableShadow(const ShadowRequest& req) {
    if (req.IsFloor() || req.harden) return "a tint takes an offset shadow without --harden";
    if (!req.style) return {};
    const StyleRequest& s = *req.style;
    if (s.stack || s.contact || s.longShadow || s.lights || s.harden || s.shadows.size() != 1 ||
        s.shadows[0].nSpread != 0)
        return "a tint takes one offset shadow: not a list, an inner, contact, long or lit shadow, a spread "
               "or "
               "--harden";
    return {};
}

// The shadow passed in must have been made from this coverage with this request. For each channel
// the object's colour is weighted by coverage, blurred by MakeShadow as if it were a mask, and
// divided by the shadow to remove the weight again.
std::string TintShadow(const Image& image, const std::vector<uint8_t>& coverage, const ShadowRequest& req,
                       const uint8_t colour[3], const ShadowResult& shadow, std::vector<uint8_t>& rgb) {
    if (std::string err = TintableShadow(req); !err.empty()) return err;
    const size_t w = static_cast<size_t>(image.width), n = w * static_cast<size_t>(image.height);
    // The loops below step through coverage by the picture's width, so its size has to match
    // exactly.
    if (coverage.size() != n) return "a tint needs the object's mask, of the picture's size";
    const size_t shadowPixels = shadow.mask.size();
    rgb.assign(shadowPixels * 3, 0);
    std::vector<uint8_t> row(w * 4), plane(n);
    for (int k = 0; k < 3; ++k) {
        // The colour of channel k the shadow takes, times the coverage.
        for (int32_t y = 0; y < image.height; ++y) {
            Rgba8Row(image, y, row.data());
            const uint8_t* c = &coverage[static_cast<size_t>(y) * w];
            uint8_t* o = &plane[static_cast<size_t>(y) * w];
            for (size_t x = 0; x < w; ++x) {
                const uint32_t a = c[x];
                // Full coverage gives the shadow colour and low coverage mostly the object's own.
                // With coverage 128, shadow colour 0 and a pixel value of 200, the mix is (200 *
                // 127 + 127) / 255 = 100.
                const uint32_t tint = (colour[k] * a + row[4 * x + k] * (255u - a) + 127u) / 255u;
                // Weighting by coverage keeps the colour of uncovered pixels from bleeding into
                // the blur. The mix of 100 at coverage 128 is stored as 50.
                o[x] = static_cast<uint8_t>((tint * a + 127u) / 255u);
            }
        }
        ShadowResult blurred;
        if (std::string err = MakeShadow(plane, image.width, image.height, req, nullptr, blurred);
            !err.empty())
            return err;
        // The planes are matched to the shadow by index alone, so a shifted result would divide
        // each value by another pixel's coverage.
        if (blurred.pos.nLeft != shadow.pos.nLeft || blurred.pos.nTop != shadow.pos.nTop ||
            blurred.mask.size() != shadowPixels)
            return "the tint did not blur to the shadow's place";
        for (size_t i = 0; i < shadowPixels; ++i) {
            const uint32_t a = shadow.mask[i];
            // Removes the weight: a blurred 50 under a shadow of 128 gives (50 * 255 + 64) / 128 =
            // 100. Where the shadow is 0 there is nothing to divide by, so the plain shadow colour
            // stands in. Rounding can leave the plane above the mask, as with 11 over 10, which
            // gives 281 and is held at 255.
            rgb[3 * i + k] =
                a == 0 ? colour[k]
                       : static_cast<uint8_t>(std::min<uint32_t>(255u, (blurred.mask[i] * 255u + a / 2) / a));
        }
    }
    return {};
}

// The style is tried in a fixed order: long shadow, lights, contact, and otherwise the first entry
// of style.shadows, which must then exist.
std::string MakeStyledShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                             const StyleRequest& style, const SHADOWPARAM& floor, int32_t floorLimit,
                             const PROGRESSINFO* progress, ShadowResult& out, std::vector<uint8_t>* release) {
    c32ClearDLLErrInfo();
    Buffer src;
    if (!ToBuffer(mask, width, height, src, style.harden)) return "out of memory for the mask";
    if (release) std::vector<uint8_t>().swap(*release);
    Buffer result;
    SHADOWPOS pos{};
    SHADOWPARAM geometry = floor;
    // Only the contact call uses geometry. The softness is cleared on a copy, so the caller's
    // floor parameters are unchanged.
    geometry.nSoftness = 0;
    if (style.longShadow) return MakeLongShadow(src, style, progress, out);
    if (style.lights) {
        const int32_t lit = koLightShadow(src.Get(), &style.lighting, result.Out(), &pos, progress);
        src.GiveBack();
        if (!lit) return LibraryFault("make the shadow of the lights");
        return TakeMask(result, pos, out);
    }
    const int32_t ok = style.contact
                           ? koStyleContactShadow(src.Get(), &geometry, &style.grading, floorLimit,
                                                  result.Out(), &pos, progress)
                           : koStyleShadow(src.Get(), style.shadows.data(), result.Out(), &pos, progress);
    // The mask's memory goes back before the shadow is held, not kept by
    // the service beside it.
    src.GiveBack();
    if (!ok) return LibraryFault("make the shadow");
    BUFINFO info{};
    if (!buf32GetInfo(result.Get(), &info) || info.nBitCount != 8 || info.nWidth != pos.nWidth ||
        info.nHeight != pos.nHeight)
        return "the library returned a shadow that does not match its placement";
    return TakeMask(result, pos, out);
}

namespace {

// The share [from, to) of `of` of the host's progress range.
PROGRESSINFO ProgressShare(const PROGRESSINFO& p, int32_t from, int32_t to, int32_t of) {
    // The copy carries over the other fields of the record, and only the range is narrowed. For a
    // range of 10 to 90, share 1 to 2 of 4 runs from 30 to 50, and the next share starts at
    // exactly 50.
    PROGRESSINFO s = p;
    const int64_t span = int64_t{p.nEndPercent} - p.nStartPercent;
    s.nStartPercent = static_cast<int32_t>(p.nStartPercent + span * from / of);
    s.nEndPercent = static_cast<int32_t>(p.nStartPercent + span * to / of);
    return s;
}

// A 16-bit image's list of shadows: each shadow's mask from the library,
// painted in the host at 16 bits in the library's order and on its canvas.
std::string MakeStackedPicture16(const Image& image, const Buffer& src, const StyleRequest& style,
                                 const PROGRESSINFO* progress, SHADOWPOS& pos, Image& picture) {
    const size_t count = style.shadows.size();
    // The library's stack call is not used on this path, so the count is checked here, with the
    // same text LibraryFault gives for refused parameters.
    if (count < KS_MIN_STACK || count > KS_MAX_STACK) return "the library refused the shadow parameters";
    // Every mask stays alive until the painting is done, because the layers point into these
    // buffers instead of copying them.
    std::vector<Buffer> masks(count);
    std::vector<SHADOWPOS> at(count);
    // Starting from the image's frame keeps the whole object on the canvas even when every shadow
    // lies inside it.
    int64_t left = 0, top = 0, right = image.width, bottom = image.height;
    for (size_t i = 0; i < count; ++i) {
        const PROGRESSINFO share =
            progress ? ProgressShare(*progress, static_cast<int32_t>(i), static_cast<int32_t>(i + 1),
                                     static_cast<int32_t>(count))
                     : PROGRESSINFO{};
        // The source is only lent, so the same mask serves each shadow in turn, and each call
        // reports within its own share of the progress.
        if (!koStyleShadow(src.Get(), &style.shadows[i], masks[i].Out(), &at[i], progress ? &share : nullptr))
            return LibraryFault("make the shadows");
        left = std::min<int64_t>(left, at[i].nLeft);
        top = std::min<int64_t>(top, at[i].nTop);
        right = std::max<int64_t>(right, int64_t{at[i].nLeft} + at[i].nWidth);
        bottom = std::max<int64_t>(bottom, int64_t{at[i].nTop} + at[i].nHeight);
    }
    // A 16-bit RGBA pixel takes 8 bytes, so this bound on the width keeps the bytes of a row
    // within int32_t.
    if (right - left > INT32_MAX / 8 || bottom - top > INT32_MAX) return "the shadows do not fit one canvas";
    // A Lock can be neither copied nor moved, so the vector holds pointers to them. Declared after
    // masks, the locks are released before the buffers are freed.
    std::vector<std::unique_ptr<Lock>> locks;
    LayeredPlan plan;
    plan.image = &image;
    plan.ownAlpha = !style.harden;
    // Painting order: outer shadows last to first, the object, inner
    // shadows last to first.
    for (int pass = 0; pass < 2; ++pass) {
        // By now the list holds just the outer shadows, so its length is the object's place. For
        // outer A, inner B, outer C, inner D the layers become C, A, D, B with the object at 2.
        if (pass == 1) plan.objectAt = plan.layers.size();
        // The test comes before the decrement, so the unsigned index runs from count - 1 down to 0
        // and stops without wrapping.
        for (size_t i = count; i-- > 0;) {
            const STYLESHADOW& s = style.shadows[i];
            if (((s.nFlags & KSF_INNER) != 0) != (pass == 1)) continue;
            locks.push_back(std::make_unique<Lock>(masks[i].Get(), BUF32_LOCK_READ));
            if (!locks.back()->Bits()) return "cannot read the shadows";
            PaintedLayer l;
            l.mask = locks.back()->Bits();
            l.pos = at[i];
            // The colour is unpacked from the high byte down: 0x336699 gives 51, 102, 153.
            l.rgb[0] = static_cast<uint8_t>(s.nColor >> 16);
            l.rgb[1] = static_cast<uint8_t>(s.nColor >> 8);
            l.rgb[2] = static_cast<uint8_t>(s.nColor);
            plan.layers.push_back(l);
        }
    }
    // Held to the end of the function, since PaintLayers16 reads the coverage through this
    // pointer.
    Lock coverage(src.Get(), BUF32_LOCK_READ);
    if (!coverage.Bits()) return "cannot read the mask";
    plan.coverage = coverage.Bits();
    plan.canvas = SHADOWPOS{static_cast<int32_t>(left), static_cast<int32_t>(top),
                            static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    if (!PaintLayers16(plan, picture)) return "out of memory for the picture";
    picture.format = image.format;
    picture.meta = image.meta;
    pos = plan.canvas;
    return {};
}

}  // namespace

// Only the 8-bit path hands the object's colours to the library; a 16-bit image branches off once
// the mask has been copied, so it is not reduced to 8 bits.
std::string MakeStackedPicture(const Image& image, const std::vector<uint8_t>& mask,
                               const StyleRequest& style, const PROGRESSINFO* progress, SHADOWPOS& pos,
                               Image& picture) {
    c32ClearDLLErrInfo();
    Buffer src, object;
    if (!ToBuffer(mask, image.width, image.height, src, style.harden)) return "out of memory for the mask";
    if (image.depth == 16) return MakeStackedPicture16(image, src, style, progress, pos, picture);
    if (!buf32Alloc(object.Out(), 24, image.width, image.height, 0, nullptr))
        return "out of memory for the image";
    {
        // The inner scope ends the write lock before koStyleStack is given the buffer.
        Lock lock(object.Get(), BUF32_LOCK_WRITE);
        if (!lock.Bits()) return "out of memory for the image";
        const size_t w = static_cast<size_t>(image.width);
        std::vector<uint8_t> rgba(w * 4);
        for (int32_t y = 0; y < image.height; ++y) {
            Rgba8Row(image, y, rgba.data());
            uint8_t* d = lock.Bits() + static_cast<size_t>(y) * w * 3;
            // Reverses RGBA to blue, green, red and drops alpha; the object's shape reaches the
            // library through the mask in src.
            for (size_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) d[x * 3 + size_t(c)] = rgba[x * 4 + size_t(2 - c)];
        }
    }
    Buffer result;
    if (!koStyleStack(src.Get(), object.Get(), style.shadows.data(),
                      static_cast<int32_t>(style.shadows.size()), style.dither ? KSF_DITHER : 0, result.Out(),
                      &pos, progress))
        return LibraryFault("make the shadows");
    Lock lock(result.Get(), BUF32_LOCK_READ);
    if (!lock.Bits()) return "cannot read the shadows";
    if (!picture.Allocate(pos.nWidth, pos.nHeight, 4, 8)) return "out of memory for the picture";
    picture.format = image.format;
    picture.meta = image.meta;
    const size_t n = static_cast<size_t>(pos.nWidth) * static_cast<size_t>(pos.nHeight);
    uint8_t* out = picture.pixels.get();
    // The stack's pixels come back blue first with alpha last, so red and blue are exchanged on
    // the way into the picture.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = lock.Bits() + i * 4;
        out[i * 4] = p[2];
        out[i * 4 + 1] = p[1];
        out[i * 4 + 2] = p[0];
        out[i * 4 + 3] = p[3];
    }
    return {};
}

std::string MakeShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                       const ShadowRequest& req, const PROGRESSINFO* progress, ShadowResult& out) {
    return MakeShadowFrom(mask, nullptr, width, height, req, progress, out);
}

// The mask is passed both as the source and as the vector to free. It comes back empty once the
// copy is made, even if the shadow then fails, but keeps its bytes when the copy itself fails.
std::string MakeShadowReleasing(std::vector<uint8_t>& mask, int32_t width, int32_t height,
                                const ShadowRequest& req, const PROGRESSINFO* progress, ShadowResult& out) {
    return MakeShadowFrom(mask, &mask, width, height, req, progress, out);
}

// Asks the library for the placement without making the shadow, and writes out only when every
// prediction has succeeded.
std::string PredictFloorShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                               const ShadowRequest& req, SHADOWPOS& out) {
    c32ClearDLLErrInfo();
    Buffer src;
    if (!ToBuffer(mask, width, height, src)) return "out of memory for the mask";
    SHADOWPOS pos{};
    if (!koGetFloorShadowResult(&req.param, src.Get(), &pos, req.EffectiveFloorLimit()))
        return LibraryFault("predict the floor shadow");
    if (req.softnessY) {
        // Softened by its own amount down, the shadow lies across as by
        // the amount across, down as by the amount down.
        SHADOWPARAM down = req.param;
        // The second prediction uses the softness down for both directions. Only its top and
        // height are kept, while left and width stay from the first.
        down.nSoftness = *req.softnessY;
        SHADOWPOS rows{};
        if (!koGetFloorShadowResult(&down, src.Get(), &rows, req.EffectiveFloorLimit()))
            return LibraryFault("predict the floor shadow");
        pos.nTop = rows.nTop;
        pos.nHeight = rows.nHeight;
    }
    out = pos;
    return {};
}

std::string PredictStyledShadow(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                                const StyleRequest& style, SHADOWPOS& out, bool& known) {
    // Set before any return, so an empty string with known still false means the style has no
    // prediction, not that a call failed.
    known = false;
    c32ClearDLLErrInfo();
    // The same test as in CallLongShadow: just the one-call long shadow is predicted, from the
    // size alone and without reading the mask.
    if (style.longShadow && (style.shadows.empty() || style.shadows[0].nBlur == 0)) {
        const LONGSHADOWBLUR look = style.BlurredLook();
        if (!koPredictLongShadowBlurred(&look, width, height, &out))
            return "the long shadow cannot be placed";
        known = true;
        return {};
    }
    if (!style.lights) return {};
    Buffer src;
    // Hardened as MakeStyledShadow does it, since pixels cut to 0 would otherwise still widen the
    // content bounds.
    if (!ToBuffer(mask, width, height, src, style.harden)) return "out of memory for the mask";
    int32_t w = 0, h = 0, l = 0, t = 0;
    if (!koGetRealBufWHOffset(src.Get(), &w, &h, &l, &t)) return LibraryFault("find the content bounds");
    // RECT wants right and bottom edges, not a size: a 30 x 40 content at (10, 20) becomes 10, 20,
    // 40, 60.
    const RECT content{l, t, l + w, t + h};
    if (!koPredictLightShadow(&style.lighting, width, height, &content, &out))
        return "the shadow of the lights cannot be placed";
    known = true;
    return {};
}

// The mask is measured as given, without hardening, so faint pixels count as content.
std::string ContentBounds(const std::vector<uint8_t>& mask, int32_t width, int32_t height, SHADOWPOS& out) {
    c32ClearDLLErrInfo();
    Buffer src;
    if (!ToBuffer(mask, width, height, src)) return "out of memory for the mask";
    int32_t w = 0, h = 0, l = 0, t = 0;
    if (!koGetRealBufWHOffset(src.Get(), &w, &h, &l, &t)) return LibraryFault("find the content bounds");
    // The library answers with the size first, while SHADOWPOS starts with left and top.
    out = SHADOWPOS{l, t, w, h};
    return {};
}

}  // namespace ko::host
