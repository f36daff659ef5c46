#include "item/item_maker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "image/image_file.h"
#include "image/row_reader.h"
#include "image/row_window.h"
#include "item/item_record.h"
#include "library_call/forecast.h"
#include "library_call/library_call.h"
#include "library_call/placement.h"
#include "library_call/reflection_call.h"
#include "picture/backdrop.h"
#include "picture/dithered_rows.h"

namespace ko::host {
namespace {

namespace fs = std::filesystem;

// One item's work: its options, its context and what it reports.
struct Item {
    const CheckedItem& s;
    const ItemContext& ctx;
    const std::atomic<bool>& cancel;
    ItemReport& r;
    std::string input;  // its name in messages
    int encodeThreads;
    uint64_t maxMemory;

    void Advance(double f) const {
        if (ctx.progress) ctx.progress(f);
    }
    bool Admit(uint64_t bytes) const { return !ctx.admit || ctx.admit(bytes); }
    bool Stopped() const { return cancel.load(); }
    // The notes and warnings a codec left, as the item's.
    void NotesOf(const CodecContext& c) {
        for (const std::string& note : c.notes) r.notes.push_back(input + ": note: " + note);
        for (const std::string& w : c.warnings) r.notes.push_back(input + ": warning: " + w);
    }
};

const std::atomic<bool> kNever{false};

// Offset shadows are placed from the image's size alone, so their sizes
// are checked before a pixel is read; every size's memory is. Images made
// at once share one budget: each waits for its share.
HeaderCheck SizeCheck(const Item& it) {
    const bool shadowOnly = it.s.options.shadowOnly;
    return [&it, shadowOnly](int32_t w, int32_t h, int depth) -> std::string {
        Forecast f;
        if (!ForecastImage(w, h, it.s.req, shadowOnly, f, depth))
            return "the shadow cannot be placed at this size";
        if (f.exact)
            if (std::string err = CheckPixels(f.pos, f.canvas, shadowOnly, it.ctx.maxPixels); !err.empty())
                return err;
        if (!f.exact && f.hasLeast)
            if (std::string err = CheckPixels(f.leastPos, f.leastCanvas, shadowOnly, it.ctx.maxPixels);
                !err.empty()) {
                // Known as a bound from below.
                if (const size_t at = err.find(" would be "); at != std::string::npos)
                    err.insert(at + 10, "at least ");
                return err;
            }
        if (std::string err = CheckMemory(f.peakBytes, it.maxMemory); !err.empty()) return err;
        return it.Admit(f.peakBytes) ? std::string() : std::string(kCancelled);
    };
}

// The shadow of the loaded image (or a stacked style's finished picture,
// into stacked), its sizes checked; an empty string or the fault.
std::string MakeItemShadow(const Item& it, const Image& image, std::vector<uint8_t>& mask,
                           ShadowResult& shadow, Image& stacked) {
    const CheckedItem& s = it.s;
    const ShadowRequest& req = s.req;
    const bool shadowOnly = s.options.shadowOnly;
    // The floor placement and the lights' follow from the object's bounds:
    // their sizes are checked before the shadow is made.
    SHADOWPOS pos{};
    bool placed = false;
    if (req.IsFloor() && !req.style) {
        if (std::string err = PredictFloorShadow(mask, image.width, image.height, req, pos); !err.empty())
            return err;
        placed = true;
    } else if (req.style && req.style->lights) {
        if (std::string err = PredictStyledShadow(mask, image.width, image.height, *req.style, pos, placed);
            !err.empty())
            return err;
    }
    if (placed)
        if (std::string err =
                CheckPixels(pos, ComputeLayout(image.width, image.height, pos), shadowOnly, it.ctx.maxPixels);
            !err.empty())
            return err;
    // The key mask stays: it is the picture's alpha; so does the mask a
    // tint weighs the object's colour by.
    std::string err = MakeRequestedShadow(image, mask, req, s.source != MaskSource::kKey && !s.options.tint,
                                          it.ctx.shadowProgress, shadow, stacked);
    if (err.empty() && it.Stopped()) err = kCancelled;
    if (err.empty())
        err = CheckPixels(shadow.pos, ComputeLayout(image.width, image.height, shadow.pos), shadowOnly,
                          it.ctx.maxPixels);
    return err;
}

// The rows of the finished picture, and its layout: a stacked style's own
// picture, the mask alone, or the image composited over its shadow.
RowSource PictureRows(const CheckedItem& s, const Image& image, const std::vector<uint8_t>& mask,
                      const ShadowResult& shadow, const Image& stacked, Layout& layout,
                      std::vector<uint8_t>& backdrop, const std::vector<uint8_t>& tint, std::string& err,
                      RowWindow* window = nullptr) {
    const SHADOWPOS& pos = shadow.pos;
    const bool flatten = !s.options.background.empty();
    layout = CanvasOf(image.width, image.height, pos, stacked.pixels != nullptr, s.options.shadowOnly);
    if (stacked.pixels || s.options.shadowOnly) {
        // The canvas is the stack's (or the mask's), the image where the
        // placement says, seen from it.
        if (stacked.pixels && s.backdrop) {
            // The stack's own picture laid on the backdrop.
            err = FitBackdrop(*s.backdrop, s.fit, s.background, pos.nWidth, pos.nHeight, backdrop);
            CompositePlan plan;
            plan.image = stacked;
            plan.layout = Layout{pos.nWidth, pos.nHeight, 0, 0, 0, 0};
            plan.flatten = true;
            plan.backdrop = backdrop.data();
            return CompositeRows(plan);
        }
        if (stacked.pixels) {
            // A grey image under grey shadows stays grey.
            const uint8_t* bg = flatten ? s.background : nullptr;
            return image.IsGrey() && IsGreyPicture(stacked, bg) ? GreyRows(stacked, bg)
                                                                : RgbaRows(stacked, bg);
        }
        RowSource rows;
        rows.width = pos.nWidth;
        rows.height = pos.nHeight;
        rows.channels = 1;
        const uint8_t* bits = shadow.mask.data();
        const size_t w = static_cast<size_t>(pos.nWidth);
        rows.row = [bits, w](int32_t y, uint8_t* o) { std::memcpy(o, bits + static_cast<size_t>(y) * w, w); };
        return rows;
    }
    CompositePlan plan;
    plan.image = image;
    plan.shadow = shadow.mask.data();
    plan.pos = pos;
    plan.layout = layout;
    plan.style = s.style;
    plan.flatten = flatten;
    std::copy(s.background, s.background + 3, plan.background);
    plan.blend = s.blend;
    plan.linear = s.options.linear;
    if (!tint.empty()) plan.shadowRgb = tint.data();
    if (s.backdrop) {
        err = FitBackdrop(*s.backdrop, s.fit, s.background, static_cast<int32_t>(layout.width),
                          static_cast<int32_t>(layout.height), backdrop);
        plan.backdrop = backdrop.data();
    }
    if (window) plan.imageRows = [window](int32_t y, uint8_t* out) { window->Row(y, out); };
    if (s.source == MaskSource::kKey) {
        plan.keyAlpha = mask.data();
        std::copy(s.key, s.key + 3, plan.key);
    }
    return CompositeRows(plan);
}

// What an item works through once its shadow is made: the picture and
// its mask, the shadow, and what the rows are made from.
struct Made {
    Image image;
    std::vector<uint8_t> mask;
    ShadowResult shadow;
    Image stacked;  // a stacked style's finished picture
    Layout layout;
    std::vector<uint8_t> backdrop, tint;
    RowSource rows;
};

// From the loaded image and its mask to the rows of the finished picture.
// An empty string or the fault.
std::string ComposeItem(const Item& it, Made& m) {
    const CheckedItem* s = &it.s;
    if (std::string err = MakeItemShadow(it, m.image, m.mask, m.shadow, m.stacked); !err.empty()) return err;
    std::string err;
    if (s->options.tint) {
        err = TintShadow(m.image, m.mask, s->req, s->style.rgb, m.shadow, m.tint);
        if (!err.empty()) return "--tint: " + err;
    }
    CheckedItem kept;
    if (s->options.keepShadow) {
        if (s->source != MaskSource::kKey || m.stacked.pixels)
            return "--keep-shadow takes --mask key and one made shadow";
        const int32_t reach =
            KeptShadowReach(static_cast<int32_t>(s->options.keepReach), m.image.width, m.image.height);
        err = KeepPhotographedShadow(m.image, m.mask, s->key, static_cast<int32_t>(s->options.keepThreshold),
                                     reach, s->style.opacity, m.shadow);
        if (!err.empty()) return err;
        // The made shadow's opacity is in the mask now.
        kept = *s;
        kept.style.opacity = 100;
        s = &kept;
    }
    if (s->reflection && (s->source == MaskSource::kKey || m.stacked.pixels))
        return "--reflection does not take --mask key or a list of shadows";
    if (s->reflection) {
        // The object and its reflection become the picture laid over the
        // shadow; the shadow moves with the object in it.
        Image mirrored;
        int32_t left = 0;
        if (err = WithReflection(m.image, *s->reflection, mirrored, &left); !err.empty()) return err;
        m.image = std::move(mirrored);
        m.shadow.pos.nLeft += left;
    }
    m.rows = PictureRows(*s, m.image, m.mask, m.shadow, m.stacked, m.layout, m.backdrop, m.tint, err);
    // The record states the shadow as drawn: a kept shadow's at full opacity.
    it.r.params = FullParams(*s, s->options.shadowOnly);
    // The style composited with (a kept shadow's is drawn whole) goes with
    // the rows: PictureRows copied what it needs.
    return err;
}

// "the JPEG file is written without gAMA, DPI": what an output left out.
std::string DroppedNote(const std::string& out, Format f, const std::vector<std::string>& dropped) {
    std::string list;
    for (const std::string& d : dropped) list += (list.empty() ? "" : ", ") + d;
    return out + ": the " + std::string(FormatName(f)) + " file is written without " + list;
}

// Encodes the rows into the output and fills the report.
void WriteItem(Item& it, const std::string& output, Format f, const RowSource& rows, const Image& image,
               const SHADOWPOS& pos, const Layout& layout, const RowWindow* window = nullptr) {
    EncodeOptions encode = it.s.encode;
    encode.threads = it.encodeThreads;
    CodecContext ctx;
    ctx.cancel = &it.cancel;
    ctx.progress = [&it](double fraction) { it.Advance(kItemShadow + (1 - kItemShadow) * fraction); };
    // A 16-bit picture of stacked shadows going into an 8-bit format is
    // narrowed with the dither asked for, as the 8-bit stack is.
    const bool dither = it.s.req.style && it.s.req.style->stack && it.s.req.style->dither &&
                        (f == Format::kJpeg || f == Format::kWebp);
    const RowSource narrowed = dither ? DitheredRows8(rows) : RowSource{};
    const auto fill = [&](std::FILE* file) {
        FileSink sink(file);
        std::string fault = EncodeImage(f, dither ? narrowed : rows, encode, sink, ctx);
        // The picture read again as its rows went out must have read whole.
        if (fault.empty() && window) fault = window->Fault();
        return fault;
    };
    const std::string err = it.ctx.write ? it.ctx.write(fill) : WriteFileAtomically(output, fill);
    if (!err.empty()) {
        it.r.error = err;
        it.r.errorAtOutput = true;
        return;
    }
    if (!ctx.dropped.empty()) it.r.notes.push_back(DroppedNote(output, f, ctx.dropped));
    it.r.placement = pos;
    it.r.layout = layout;
    it.r.imageWidth = image.width;
    it.r.imageHeight = image.height;
    it.r.channels = rows.channels;
    it.r.depth = WrittenDepth(f, rows.depth);
    it.r.inputDepth = image.depth;
    it.r.format = f;
    it.r.lean = window != nullptr;
}

// The lean road: a picture too large to hold beside its shadow is read
// twice, by rows: once for its mask, and again as the finished picture's
// rows are written, so that only the mask and the shadow are held whole.
// It takes the shadows made from the mask alone and laid under the image
// as it is, from a file read this way (not standard input).
bool LeanRoadTakes(const CheckedItem& s, const std::string& input, const ItemContext& ctx) {
    const char* force = std::getenv("KOSHADOW_LEAN");
    if (force && std::string(force) == "0") return false;
    const ItemOptions& m = s.options;
    return input != "-" && !ctx.acceptDamaged && s.source != MaskSource::kKey && !PaintsWholePicture(s.req) &&
           !m.tint && !m.keepShadow && !s.reflection && !m.shadowOnly;
}

// Pictures of at least this many pixels take the lean road whatever the
// memory limit; KOSHADOW_LEAN=1 sends every picture it takes down it.
constexpr int64_t kLeanPixels = int64_t{16} << 20;

// The item down the lean road. False, with nothing done, when it does not
// take it: the file is not one read by rows, or it is small enough to hold.
bool MakeItemLean(Item& it, const std::string& name, const std::string& output, Format format) {
    const char* force = std::getenv("KOSHADOW_LEAN");
    const bool forced = force && std::string(force) == "1";
    const CheckedItem& s = it.s;
    const uint64_t maxMemory = it.maxMemory;
    const int64_t maxPixels = it.ctx.maxPixels;
    bool lean = false;
    CodecContext ctx;
    ctx.cancel = &it.cancel;
    ctx.progress = [&it](double f) { it.Advance(f * kItemRead); };
    // The header decides the road; the lean road's own forecast is then
    // checked as the whole road's would be.
    ctx.checkHeader = [&](int32_t w, int32_t h, int depth) -> std::string {
        Forecast f;
        if (!ForecastImage(w, h, s.req, false, f, depth, format))
            return "the shadow cannot be placed at this size";
        const uint64_t leanPeak = f.leanPeakBytes;
        lean = forced || int64_t{w} * h >= kLeanPixels || f.peakBytes > maxMemory;
        if (!lean) return "small";
        if (f.exact)
            if (std::string err = CheckPixels(f.pos, f.canvas, false, maxPixels); !err.empty()) return err;
        if (std::string err = CheckMemory(leanPeak, maxMemory); !err.empty()) return err;
        return it.Admit(leanPeak) ? std::string() : std::string(kCancelled);
    };
    std::string fault;
    std::unique_ptr<RowReader> reader = OpenRowReader(name, maxPixels, ctx, fault);
    if (!lean) return false;  // read whole, its size checked there
    if (!reader) {
        it.r.error = fault.empty() ? "cannot be read" : fault;
        return true;
    }
    // The mask, a band of rows at a time.
    const Image& head = reader->Header();
    const int32_t w = head.width, h = head.height;
    const int32_t bandRows = static_cast<int32_t>(std::clamp<size_t>(
        (size_t{4} << 20) / std::max<size_t>(1, head.RowBytes()), 1, static_cast<size_t>(std::max(1, h))));
    Image band;
    if (!band.Allocate(w, bandRows, head.channels, head.depth)) {
        it.r.error = NoMemoryFor(w, h);
        return true;
    }
    std::vector<uint8_t> mask(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Without alpha, the alpha mask is the whole picture: the file is only
    // checked through, not made into pixels.
    const bool wholeObject = s.source == MaskSource::kAlpha && !head.HasAlpha();
    if (wholeObject) {
        std::fill(mask.begin(), mask.end(), uint8_t{255});
        if (std::string err = reader->Skip(h); !err.empty()) {
            it.r.error = err;
            return true;
        }
    }
    for (int32_t y = 0; !wholeObject && y < h; y += bandRows) {
        band.height = std::min(bandRows, h - y);
        if (std::string err = reader->Read(band.Row(0), band.height); !err.empty()) {
            it.r.error = err;
            return true;
        }
        const std::vector<uint8_t> part = ExtractMask(band, s.source, nullptr, 0, 0, &it.cancel);
        if (it.Stopped()) {
            it.r.error = kCancelled;
            return true;
        }
        std::copy(part.begin(), part.end(), mask.begin() + static_cast<ptrdiff_t>(y) * w);
    }
    band.pixels.reset();
    if (std::string err = reader->Finish(); !err.empty()) {
        it.r.error = err;
        return true;
    }
    it.NotesOf(ctx);
    // The picture without its pixels: its size, layout and metadata.
    Image image;
    image.width = w;
    image.height = h;
    image.channels = head.channels;
    image.depth = head.depth;
    image.palette = head.palette;
    image.format = head.format;
    image.meta = reader->Header().meta;
    reader.reset();
    ShadowResult shadow;
    Image stacked;
    if (std::string err = MakeItemShadow(it, image, mask, shadow, stacked); !err.empty()) {
        it.r.error = err;
        return true;
    }
    // The picture again, by rows, as they are written.
    CodecContext again;
    again.cancel = &it.cancel;
    const Layout canvas = ComputeLayout(w, h, shadow.pos);
    RowWindow window(
        [&name, maxPixels, &again](std::string& err) { return OpenRowReader(name, maxPixels, again, err); },
        LeanWindowRows(format, canvas.width, it.encodeThreads));
    if (std::string err = window.Start(); !err.empty()) {
        it.r.error = err;
        return true;
    }
    const Image& seen = window.Header();
    if (seen.width != w || seen.height != h || seen.channels != image.channels || seen.depth != image.depth) {
        it.r.error = "the file changed while it was read";
        return true;
    }
    Layout layout;
    std::vector<uint8_t> backdrop, tint;
    std::string err;
    const RowSource rows = PictureRows(s, image, mask, shadow, stacked, layout, backdrop, tint, err, &window);
    if (!err.empty()) {
        it.r.error = err;
        return true;
    }
    WriteItem(it, output, format, rows, image, shadow.pos, layout, &window);
    return true;
}

// Reads the input whole and takes its mask.
bool LoadImage(Item& it, const std::string& name, Image& image) {
    CodecContext ctx;
    ctx.cancel = &it.cancel;
    ctx.checkHeader = SizeCheck(it);
    ctx.acceptDamaged = it.ctx.acceptDamaged;
    ctx.progress = [&it](double f) { it.Advance(f * kItemRead); };
    if (std::string err = ReadImage(name, it.ctx.maxPixels, image, ctx); !err.empty()) {
        it.r.error = err;
        return false;
    }
    it.NotesOf(ctx);
    if (!ctx.damage.empty())
        it.r.notes.push_back(it.input + ": warning: " + ctx.damage + "; read as far as it goes");
    return true;
}

bool TakeMask(Item& it, const Image& image, std::vector<uint8_t>& mask) {
    const CheckedItem& s = it.s;
    mask =
        ExtractMask(image, s.source, s.key, static_cast<int>(s.options.tolerance), s.keepDepth, &it.cancel);
    if (it.Stopped()) {
        it.r.error = kCancelled;
        return false;
    }
    return true;
}

int EncodeThreads(const ItemContext& ctx) {
    return ctx.encodeThreads;
}

uint64_t MaxMemory(const ItemContext& ctx) {
    return ctx.maxMemory ? ctx.maxMemory : DefaultMaxMemory();
}

}  // namespace

std::string OutputFormatOf(const CheckedItem& s, const std::string& output, Format& f) {
    const Format named = FormatOfExtension(fs::path(output).extension().string());
    if (!s.options.format.empty()) {
        f = FormatOfName(s.options.format);
        if (!CanWrite(f))
            return "'" + s.options.format + "' is not a format written: allowed " + WritableFormats();
        if (named != Format::kUnknown && named != f)
            return output + ": the name says " + FormatName(named) + " but the format is " + FormatName(f);
    } else {
        f = named;
        if (f == Format::kUnknown) return output + ": cannot tell the format from the name: give a format";
        if (!CanWrite(f)) return output + ": " + FormatName(f) + " is read but not written";
    }
    if (f == Format::kJpeg && s.options.background.empty() && !s.options.shadowOnly)
        return output + ": JPEG has no alpha: give a background colour to lay the picture on";
    return {};
}

ItemReport MakeItemFile(const CheckedItem& s, const std::string& input, const std::string& output, Format f,
                        const ItemContext& ctx) {
    ItemReport r;
    Item it{s, ctx, ctx.cancel ? *ctx.cancel : kNever, r, input, EncodeThreads(ctx), MaxMemory(ctx)};
    if (LeanRoadTakes(s, input, ctx) && MakeItemLean(it, input, output, f)) {
        if (r.error.empty()) r.params = FullParams(s, s.options.shadowOnly);
        return r;
    }
    Made m;
    if (!LoadImage(it, input, m.image) || !TakeMask(it, m.image, m.mask)) return r;
    if (std::string err = ComposeItem(it, m); !err.empty()) {
        r.error = err;
        return r;
    }
    WriteItem(it, output, f, m.rows, m.image, m.shadow.pos, m.layout);
    if (!r.error.empty()) r.params = nullptr;
    return r;
}

ItemReport MakeItemPicture(const CheckedItem& s, Image image, const ItemContext& ctx, Image& picture) {
    ItemReport r;
    Item it{s, ctx, ctx.cancel ? *ctx.cancel : kNever, r, "picture", EncodeThreads(ctx), MaxMemory(ctx)};
    Made m;
    m.image = std::move(image);
    if (std::string err = SizeCheck(it)(m.image.width, m.image.height, m.image.depth); !err.empty()) {
        r.error = err;
        return r;
    }
    if (!TakeMask(it, m.image, m.mask)) return r;
    if (std::string err = ComposeItem(it, m); !err.empty()) {
        r.error = err;
        return r;
    }
    const RowSource& rows = m.rows;
    if (!picture.Allocate(rows.width, rows.height, rows.channels, rows.depth)) {
        r.error = NoMemoryFor(rows.width, rows.height);
        return r;
    }
    for (int32_t y = 0; y < rows.height; ++y) {
        if ((y & 63) == 0 && it.Stopped()) {
            r.error = kCancelled;
            return r;
        }
        rows.row(y, picture.Row(y));
    }
    if (rows.meta) picture.meta = *rows.meta;
    r.placement = m.shadow.pos;
    r.layout = m.layout;
    r.imageWidth = m.image.width;
    r.imageHeight = m.image.height;
    r.channels = rows.channels;
    r.depth = rows.depth;
    return r;
}

std::string WriteFileAtomically(const std::string& path,
                                const std::function<std::string(std::FILE*)>& encode) {
    const fs::path target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX.tmp")).string();
#if defined(_WIN32)
    tmp = (folder / ("." + target.filename().string() + ".koshadow.tmp")).string();
    std::FILE* file = std::fopen(tmp.c_str(), "wb");
#else
    const int fd = ::mkstemps(tmp.data(), 4);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && !file) ::close(fd);
#endif
    if (!file) return "cannot write " + path + ": " + std::strerror(errno);
    std::string err = encode(file);
    if (err.empty() && std::fflush(file) != 0) err = std::string("cannot write: ") + std::strerror(errno);
#if !defined(_WIN32)
    // The bytes reach the disk before the name: after a power cut the
    // output is the old file or the whole new one.
    if (err.empty() && ::fsync(::fileno(file)) != 0)
        err = std::string("cannot write: ") + std::strerror(errno);
#endif
    if (std::fclose(file) != 0 && err.empty()) err = std::string("cannot write: ") + std::strerror(errno);
    std::error_code ec;
    if (err.empty()) {
        fs::rename(tmp, target, ec);
        if (ec) err = "cannot write " + path + ": " + ec.message();
    }
    if (!err.empty()) {
        fs::remove(tmp, ec);
        return err;
    }
#if !defined(_WIN32)
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        (void)::fsync(dir);  // a filesystem that cannot sync a folder
        ::close(dir);
    }
#endif
    return {};
}

}  // namespace ko::host
