#include "args.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "image/codec.h"
#include "picture/css_color.h"
#include "library_call/forecast.h"
#include "koshadow_threads.h"

namespace kocli {
namespace {

constexpr const char* kTypeNames[] = {"right-down", "left-down", "right-up",    "left-up",
                                      "center",     "floor",     "floor-mirror"};
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// "LO..HI", as the help and the complaints give a range.
std::string Span(int64_t lo, int64_t hi) {
    return std::to_string(lo) + ".." + std::to_string(hi);
}

std::string OutOfRange(const char* name, int64_t v, int64_t lo, int64_t hi, const char* why = "") {
    return std::string(name) + " " + std::to_string(v) + " is out of range: allowed " + std::to_string(lo) +
           ".." + std::to_string(hi) + why;
}

}  // namespace

std::optional<int32_t> ParseType(const std::string& text) {
    for (int32_t t = 0; t < 7; ++t)
        if (text == kTypeNames[t]) return t;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '6') return text[0] - '0';
    return std::nullopt;
}

const char* TypeName(int32_t t) {
    return t >= 0 && t < 7 ? kTypeNames[t] : "?";
}

void AddInputOptions(CLI::App& cmd, InputOptions& in, bool progressOptions) {
    cmd.add_option("IMAGE", in.images,
                   ReadableFormats() + " images, told by their bytes; - reads one from standard input")
        ->required();
    cmd.add_option(
           "--mask", in.mask,
           "where the object mask comes from: alpha (the alpha channel; an image without one is all "
           "object), luma (brightness times alpha), any (every pixel neither black nor transparent), key "
           "(every pixel that differs from the --key colour, for objects photographed on a plain "
           "background)")
        ->capture_default_str();
    cmd.add_option("--key", in.key, "--mask key: the background colour: a CSS name, #rrggbb, rgb()")
        ->capture_default_str();
    cmd.add_option(
           "--tolerance", in.tolerance,
           "--mask key: how far (0..255 in each channel) a pixel may differ from the key and still be "
           "background; the edge softens over the next 48 levels")
        ->capture_default_str();
    cmd.add_option("--max-pixels", in.maxPixels,
                   progressOptions
                       ? "refuse images, shadows and pictures of more pixels than this, to guard memory"
                       : "refuse images of more pixels than this, to guard memory")
        ->capture_default_str();
    cmd.add_option("--max-memory", in.maxMemory,
                   "refuse images whose work would need more memory than this, as bytes or with K, M, G, T; "
                   "images made at once share it (default: half the memory the process may use)");
    cmd.add_flag(
        "--accept-damaged", in.acceptDamaged,
        "read truncated or corrupt files as far as they go, with a warning, instead of failing them");
    cmd.add_flag("--json", in.json, "print one JSON object per image instead of text, failures included");
    if (progressOptions) {
        cmd.add_flag("-q,--quiet", in.quiet, "no progress bar, and no line per image written");
        cmd.add_flag("--progress", in.progress,
                     "draw the progress bar at once, even when standard error is not a terminal");
    }
    cmd.add_option("-j,--jobs", in.jobs,
                   progressOptions ? "images made at once (default: one per core)"
                                   : "images read at once (default: one per core)");
}

std::string ParseSoftness(const std::string& text, ShadowOptions& s) {
    const std::string wrong = "--softness '" + text + "' is not an amount or XxY";
    const size_t x = text.find_first_of("xX");
    char* end = nullptr;
    errno = 0;
    const int64_t across = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno ||
        (x == std::string::npos ? *end != '\0' : size_t(end - text.c_str()) != x))
        return wrong;
    std::optional<int64_t> down;
    if (x != std::string::npos) {
        const char* rest = text.c_str() + x + 1;
        down = std::strtoll(rest, &end, 10);
        if (end == rest || errno || *end != '\0') return wrong;
    }
    s.softness = across;
    s.softnessY = down;
    return {};
}

namespace {

// -b, --softness N or XxY.
void AddSoftnessOption(CLI::App& cmd, ShadowOptions& s) {
    cmd.add_option_function<std::string>(
           "-b,--softness",
           [&s](const std::string& text) {
               if (std::string err = ParseSoftness(text, s); !err.empty())
                   throw CLI::ValidationError("--softness", err);
           },
           "blur radius in pixels, " + Span(KO_SOFTNESS_MIN, KO_SOFTNESS_MAX) +
               ", or XxY for one amount across and another down (the soft engine); the shadow grows by it on "
               "every side")
        ->type_name("N|XxY")
        ->default_str(std::to_string(s.softness));
}

}  // namespace

void AddShadowOptions(CLI::App& cmd, ShadowOptions& s, bool floorOnly) {
    if (floorOnly) {
        s.type = "floor";
        cmd.add_option("-t,--type", s.type, "floor (5) or floor-mirror (6)")->capture_default_str();
        cmd.add_option("-x,--x", s.x, "slant in degrees, " + Span(KO_SLANT_MIN, KO_SLANT_MAX))
            ->capture_default_str();
        cmd.add_option(
               "-y,--y", s.y,
               "distance of the object from the floor, " + std::to_string(KO_DISTANCE_MIN) + "..floor limit")
            ->capture_default_str();
        cmd.add_option("-s,--scale", s.scale, "shadow length in percent, " + Span(KO_SCALE_MIN, KO_SCALE_MAX))
            ->capture_default_str();
        AddSoftnessOption(cmd, s);
        cmd.add_option("--floor-limit", s.floorLimit,
                       "the largest distance accepted, at least " + std::to_string(KO_FLOOR_LIMIT_MIN) +
                           " (default " + std::to_string(KO_FLOOR_LIMIT) + ")");
        return;
    }
    cmd.add_option("-t,--type", s.type,
                   "right-down (0), left-down (1), right-up (2), left-up (3), center (4), floor (5), "
                   "floor-mirror (6)")
        ->capture_default_str();
    cmd.add_option("-x,--x", s.x,
                   "offset right in pixels (types 0..3, any 32-bit value, negative moves the other way); "
                   "slant in degrees for the floor types, " +
                       Span(KO_SLANT_MIN, KO_SLANT_MAX) + "; center ignores it")
        ->capture_default_str();
    cmd.add_option("-y,--y", s.y,
                   "offset down in pixels (types 0..3); distance from the floor for the floor types, " +
                       std::to_string(KO_DISTANCE_MIN) + "..floor limit; center ignores it")
        ->capture_default_str();
    cmd.add_option("-s,--scale", s.scale,
                   "shadow size in percent (floor types: shadow length), " + Span(KO_SCALE_MIN, KO_SCALE_MAX))
        ->capture_default_str();
    AddSoftnessOption(cmd, s);
    cmd.add_flag("--harden", s.harden,
                 "reduce the mask to 0 and 255 at " + std::to_string(MASK_THRESHOLD) + " before softening");
    cmd.add_option("--engine", s.engine,
                   "a library blur engine, soft or pyramid, instead of the round blur (either this or "
                   "--softness chooses the engines, soft unless told; without both make uses the round blur, "
                   "see --blur)");
    cmd.add_option("--floor-limit", s.floorLimit,
                   "floor types only: make the shadow with this floor limit (the largest --y accepted, at "
                   "least " +
                       std::to_string(KO_FLOOR_LIMIT_MIN) + "; default " + std::to_string(KO_FLOOR_LIMIT) +
                       ")");
}

void AddMakeOptions(CLI::App& cmd, MakeOptions& m) {
    AddInputOptions(cmd, m.in, true);
    AddShadowOptions(cmd, m.shadow, false);
    cmd.add_option(
        "-o,--output", m.output,
        "output file (one image; - or /dev/stdout for standard output, a FIFO or a device is written as a "
        "stream, a link is written through) or directory (several images, or a name ending in /); missing "
        "directories are made; default NAME.shadow.png beside each input (or the --format's extension)");
    cmd.add_option("--format", m.format,
                   "output format: " + WritableFormats() +
                       " (default: from the output's name; needed for standard "
                       "output)");
    cmd.add_option(
        "--background", m.background,
        "lay the picture on this opaque colour, as --color takes it, or on a picture file fitted to the "
        "canvas by --fit (needed for JPEG, which has no alpha)");
    cmd.add_option(
           "--fit", m.fit,
           "with a --background picture: cover (fill the canvas, cropped), contain (whole, on white) or "
           "tile")
        ->capture_default_str();
    cmd.add_option(
           "--blend", m.blend,
           "with --background: normal (the shadow over it) or multiply (the shadow darkens it and takes "
           "its colour)")
        ->capture_default_str();
    cmd.add_option(
        "--reflection", m.reflection,
        "the object's reflection on a glossy floor below it: START,LENGTH[,BLUR], its opacity at the "
        "contact line in percent, the rows over which it fades out (1..20000) and the blur radius it "
        "reaches there (0..120, default 0)");
    cmd.add_flag(
        "--tint", m.tint,
        "where the object is partly transparent its shadow takes the object's colour (coloured glass), "
        "where it is opaque the shadow colour; one offset shadow");
    cmd.add_flag("--keep-shadow", m.keepShadow,
                 "with --mask key: keep the shadow the object cast on its backdrop, under it on the new "
                 "background, with the made shadow at --opacity (0 for the kept one alone)");
    cmd.add_option("--keep-threshold", m.keepThreshold,
                   "--keep-shadow: levels of darkening (0..254) taken as the backdrop's noise")
        ->capture_default_str();
    cmd.add_option("--keep-reach", m.keepReach,
                   "--keep-shadow: how far from the object, in pixels, a shadow is kept (0: half of the "
                   "picture's larger side)")
        ->capture_default_str();
    cmd.add_option("--keep-depth", m.keepDepth,
                   "--keep-shadow: how much darker than the key, in percent (1..90), the backdrop may be in "
                   "shadow and still be backdrop; objects of the key's own hue that much darker need less")
        ->capture_default_str();
    cmd.add_flag("--linear", m.linear,
                 "with --background: blend in linear light (the sRGB curve decoded and encoded again)");
    cmd.add_option("--quality", m.quality, "JPEG, lossy WebP and AVIF quality, 1..100")
        ->capture_default_str();
    cmd.add_flag("--lossless", m.lossless, "lossless WebP");
    cmd.add_option(
        "--compression", m.compression,
        "PNG and TIFF compression level 0..9 (default: PNG 4, TIFF 6; see docs/png-compression.md)");
    cmd.add_option("--filter", m.filter,
                   "PNG row filter: none, sub, up, average, paeth or adaptive (default up)");
    cmd.add_option("--color", m.color,
                   "shadow colour as CSS writes it: a name, #rgb, #rrggbb, #rrggbbaa (the alpha scales the "
                   "opacity), rgb() or rgba()")
        ->capture_default_str();
    cmd.add_option("--opacity", m.opacity, "shadow opacity in percent, 0..100")->capture_default_str();
    cmd.add_flag("--shadow-only", m.shadowOnly, "write the 8-bit shadow mask instead of the picture");
    cmd.get_option("IMAGE")->required(false);
    cmd.add_option(
        "--manifest", m.manifest,
        "read the images from this file (- standard input), after those given: one path a line, "
        "or {\"input\": PATH, \"output\": PATH, \"params\": {...}} with the item's own output "
        "(relative names taken from the -o directory) and parameters over the options given "
        "(type, x, y, scale, softness, harden, engine, floorLimit, color, opacity, mask, as "
        "koshadow.batch takes them; blur, spread, choke, angle, distance, inner, shadows, contact, "
        "preset, dither, long_shadow, lights, tilt, format, quality as the Python keywords); an "
        "item whose output or parameters are wrong fails alone");
    cmd.get_option("--json")->description(
        "print one JSON object per image instead of text, failures included, each with its status and "
        "time taken, then a summary of the run");
    cmd.add_option("--shard", m.shard,
                   "make only shard I of N (I/N, 0 <= I < N) of the images, by a stable hash of each path");
    cmd.add_flag(
        "--skip-existing", m.skipExisting,
        "skip an image whose output exists and was made from the same input with the same parameters "
        "(recorded in the output folder's .koshadow-index)");
    AddStyleOptions(cmd, m.style);
}

void AddPredictOptions(CLI::App& cmd, PredictOptions& p) {
    AddInputOptions(cmd, p.in, false);
    AddShadowOptions(cmd, p.shadow, false);
    AddStyleOptions(cmd, p.style);
    cmd.add_option("--color", p.color, "as make takes it (checked; the placement does not depend on it)");
    cmd.add_option("--opacity", p.opacity, "as make takes it (checked; the placement does not depend on it)");
    cmd.add_flag("--shadow-only", p.shadowOnly, "the canvas of make --shadow-only: the mask's");
    cmd.add_option("--reflection", p.reflection, "as make takes it: the canvas holds the reflection too");
}

std::string CheckShadow(const ShadowOptions& s, bool floorOnly, ShadowRequest& out) {
    const std::optional<int32_t> type = ParseType(s.type);
    if (!type) return "--type '" + s.type + "' is not a shadow type: allowed 0..6 or their names";
    SHADOWPARAM& p = out.param;
    p.cbSize = sizeof(SHADOWPARAM);
    p.nType = *type;
    out.floorLimit.reset();
    if (floorOnly && !out.IsFloor())
        return "--type " + s.type + " has no floor prediction: allowed floor (5) or floor-mirror (6)";
    if (s.floorLimit) {
        if (!out.IsFloor()) return "--floor-limit applies only to the floor types (5 and 6)";
        if (*s.floorLimit < KO_FLOOR_LIMIT_MIN || *s.floorLimit > kInt32Max)
            return OutOfRange("--floor-limit", *s.floorLimit, KO_FLOOR_LIMIT_MIN, kInt32Max);
        out.floorLimit = static_cast<int32_t>(*s.floorLimit);
    }
    if (s.scale < KO_SCALE_MIN || s.scale > KO_SCALE_MAX)
        return OutOfRange("--scale", s.scale, KO_SCALE_MIN, KO_SCALE_MAX);
    if (s.softness < KO_SOFTNESS_MIN || s.softness > KO_SOFTNESS_MAX)
        return OutOfRange("--softness", s.softness, KO_SOFTNESS_MIN, KO_SOFTNESS_MAX);
    out.softnessY.reset();
    if (s.softnessY) {
        if (*s.softnessY < KO_SOFTNESS_MIN || *s.softnessY > KO_SOFTNESS_MAX)
            return OutOfRange("--softness (down)", *s.softnessY, KO_SOFTNESS_MIN, KO_SOFTNESS_MAX);
        if (*s.softnessY != s.softness) out.softnessY = static_cast<int32_t>(*s.softnessY);
    }
    if (out.IsFloor()) {
        const int64_t limit = out.EffectiveFloorLimit();
        if (s.y < KO_DISTANCE_MIN || s.y > limit)
            return OutOfRange("--y", s.y, KO_DISTANCE_MIN, limit,
                              s.floorLimit ? " (the floor limit)" : " (raise it with --floor-limit)");
        if (s.x < KO_SLANT_MIN || s.x > KO_SLANT_MAX)
            return OutOfRange("--x", s.x, KO_SLANT_MIN, KO_SLANT_MAX, " degrees for the floor types");
    } else {
        if (s.x < kInt32Min || s.x > kInt32Max) return OutOfRange("--x", s.x, kInt32Min, kInt32Max);
        if (s.y < kInt32Min || s.y > kInt32Max) return OutOfRange("--y", s.y, kInt32Min, kInt32Max);
    }
    p.nX = static_cast<int32_t>(s.x);
    p.nY = static_cast<int32_t>(s.y);
    p.nScale = static_cast<int32_t>(s.scale);
    p.nSoftness = static_cast<int32_t>(s.softness);
    out.harden = s.harden ? 1 : 0;
    if (s.engine == "soft")
        out.softBlur = 1;
    else if (s.engine == "pyramid")
        out.softBlur = 0;
    else
        return "--engine '" + s.engine + "' is not an engine: allowed soft or pyramid";
    if (out.softnessY && !out.softBlur)
        return "--softness XxY with two amounts takes the soft engine; the pyramid engine softens both ways "
               "alike";
    return {};
}

std::string CheckMaskName(const std::string& name, MaskSource& mask) {
    if (name == "alpha")
        mask = MaskSource::kAlpha;
    else if (name == "luma")
        mask = MaskSource::kLuma;
    else if (name == "any")
        mask = MaskSource::kAny;
    else if (name == "key")
        mask = MaskSource::kKey;
    else
        return "--mask '" + name + "' is not a mask source: allowed alpha, luma, any or key";
    return {};
}

std::string CheckInput(const InputOptions& in, CheckedInput& out) {
    if (std::string err = CheckMaskName(in.mask, out.source); !err.empty()) return err;
    if (std::string err = ParseColor(in.key, out.key, "--key"); !err.empty()) return err;
    if (in.tolerance < 0 || in.tolerance > 255) return OutOfRange("--tolerance", in.tolerance, 0, 255);
    if (in.maxPixels < 1)
        return OutOfRange("--max-pixels", in.maxPixels, 1, std::numeric_limits<int64_t>::max());
    if (in.jobs < 0 || in.jobs > 1024) return OutOfRange("--jobs", in.jobs, 0, 1024);
    if (std::string err = CheckMaxMemory(in, out.maxMemory); !err.empty()) return err;
    if (std::count(in.images.begin(), in.images.end(), "-") > 1)
        return "standard input (-) can be read only once";
    return {};
}

std::string ParseReflection(const std::string& text, REFLECTION& out) {
    const std::string what = "--reflection '" + text + "' is not START,LENGTH[,BLUR]";
    int64_t v[3] = {0, 0, 0};
    const char* p = text.c_str();
    int n = 0;
    while (n < 3) {
        char* end = nullptr;
        errno = 0;
        v[n] = std::strtoll(p, &end, 10);
        if (end == p || errno) return what;
        ++n;
        if (*end == '\0') break;
        if (*end != ',') return what;
        p = end + 1;
    }
    if (n < 2 || *p == '\0') return what;
    if (v[0] < 0 || v[0] > 100) return OutOfRange("--reflection opacity", v[0], 0, 100);
    if (v[1] < 1 || v[1] > KL_MAX_LENGTH) return OutOfRange("--reflection length", v[1], 1, KL_MAX_LENGTH);
    if (v[2] < 0 || v[2] > KL_MAX_REFLECTION_BLUR)
        return OutOfRange("--reflection blur", v[2], 0, KL_MAX_REFLECTION_BLUR);
    out = REFLECTION{sizeof(REFLECTION), int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), 0};
    return {};
}

bool BackgroundIsPicture(const MakeOptions& m) {
    std::error_code ec;
    return !m.background.empty() && std::filesystem::is_regular_file(m.background, ec);
}

std::string CheckBackground(const MakeOptions& m, uint8_t rgba[4]) {
    if (m.fit != "cover" && m.fit != "contain" && m.fit != "tile")
        return "--fit '" + m.fit + "' is not a fit: allowed cover, contain or tile";
    if (m.blend != "normal" && m.blend != "multiply")
        return "--blend '" + m.blend + "' is not a blend: allowed normal or multiply";
    if (m.background.empty()) {
        if (m.blend != "normal" || m.linear) return "--blend and --linear apply with --background";
        return {};
    }
    if (BackgroundIsPicture(m)) {
        // The picture covers the canvas; white shows where it does not.
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 255;
        return {};
    }
    if (std::string err = ParseColor(m.background, rgba, "--background"); !err.empty()) return err;
    if (rgba[3] != 255)
        return "--background '" + m.background + "' is not opaque: a picture is laid on an opaque colour";
    return {};
}

std::string CheckMaxMemory(const InputOptions& in, uint64_t& bytes) {
    if (in.maxMemory.empty()) {
        bytes = DefaultMaxMemory();
        return {};
    }
    return ParseByteSize(in.maxMemory, bytes);
}

std::string CheckFormat(const MakeOptions& m) {
    if (m.format.empty() || CanWrite(FormatOfName(m.format))) return {};
    return "--format '" + m.format + "' is not a format written: allowed " + WritableFormats();
}

std::vector<std::string> IgnoredOptions(const MakeOptions& m, const ShadowRequest& req) {
    auto phrase = [](const char* who, bool a, const char* aName, bool b, const char* bName) {
        if (!a && !b) return std::string();
        return std::string(who) + " ignores " + (a ? aName : "") + (a && b ? " and " : "") + (b ? bName : "");
    };
    std::vector<std::string> out;
    if (req.param.nType == ST_CENTER)
        out.push_back(phrase("--type center", m.shadow.xGiven, "-x", m.shadow.yGiven, "-y"));
    if (m.shadowOnly)
        out.push_back(phrase("--shadow-only", m.colorGiven, "--color", m.opacityGiven, "--opacity"));
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

std::string CheckOpacity(int64_t opacity) {
    if (opacity < KS_OPACITY_MIN || opacity > KS_OPACITY_MAX)
        return OutOfRange("--opacity", opacity, KS_OPACITY_MIN, KS_OPACITY_MAX);
    return {};
}

std::string CheckEncode(const MakeOptions& m, EncodeOptions& out) {
    if (m.quality < 1 || m.quality > 100) return OutOfRange("--quality", m.quality, 1, 100);
    if (m.compression < -1 || m.compression > 9) return OutOfRange("--compression", m.compression, 0, 9);
    out.quality = static_cast<int>(m.quality);
    out.lossless = m.lossless;
    out.compression = static_cast<int>(m.compression);
    static const char* const kFilters[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    out.filter = -1;
    if (!m.filter.empty()) {
        for (int i = 0; i < 6; ++i)
            if (m.filter == kFilters[i]) out.filter = i;
        if (out.filter < 0)
            return "--filter '" + m.filter +
                   "' is not a PNG filter: allowed none, sub, up, average, paeth or adaptive";
    }
    return {};
}

int ResolveJobs(int64_t jobs, size_t items) {
    int64_t n = jobs;
    if (n <= 0) n = koGetCoreCount();
    n = std::min<int64_t>(n, static_cast<int64_t>(std::max<size_t>(items, 1)));
    // Each job's image gets its share of the cores for the library's own
    // threads, unless KOSHADOW_THREADS chose a count.
    if (!std::getenv("KOSHADOW_THREADS")) {
        const int64_t cores = koGetCoreCount();
        koSetThreadCount(static_cast<int32_t>(std::max<int64_t>(1, cores / n)));
    }
    return static_cast<int>(n);
}

}  // namespace kocli
