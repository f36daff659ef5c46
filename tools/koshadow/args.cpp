/*
 * Registers command-line options with CLI11 and turns the parsed values into checked settings. The
 * Add functions bind options to fields of structs the caller owns; parsing later writes straight
 * into them, so those structs must outlive the parse and hold their defaults before registration.
 * After the parse, CheckInput validates the input settings, IgnoredOptions reports given options
 * that have no effect, CommandOptions gathers the settings for one picture, and ResolveJobs
 * settles how many images run at once. Checks report through a returned string, where empty means
 * success.
 */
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

// "LO..HI", as the help and the complaints give a range.
std::string Span(int64_t lo, int64_t hi) {
    return std::to_string(lo) + ".." + std::to_string(hi);
}

// Builds one complaint, for example "--tolerance 300 is out of range: allowed 0..255". The text in
// why is appended as it stands, so it must bring its own leading space or punctuation.
std::string OutOfRange(const char* name, int64_t v, int64_t lo, int64_t hi, const char* why = "") {
    return std::string(name) + " " + std::to_string(v) + " is out of range: allowed " + std::to_string(lo) +
           ".." + std::to_string(hi) + why;
}

}  // namespace

// Shared by make and predict. With progressOptions false the wording speaks of reading instead of
// making, and --quiet and --progress are not registered, so in.quiet and in.progress keep the
// values they came with.
void AddInputOptions(CLI::App& cmd, InputOptions& in, bool progressOptions) {
    cmd.add_option("IMAGE", in.images,
                   ReadableFormats() + " images, told by their bytes; - reads one from standard input")
        ->required();
    // capture_default_str copies the field's value into the help text at this moment. A default
    // changed after registration would still be used by the parse but shown wrongly in the help.
    cmd.add_option(
           "--mask", in.mask,
           "where the object mask comes from: alpha (the alpha channel; an image without one is all "
           "object), luma (brightness times alpha), any (every pixel neither black nor transparent), key "
           "(every pixel that differs from the --key colour, for objects photographed on a plain "
           "background)")
        ->capture_default_str();
    cmd.add_option("--key", in.key, "--mask key: the background colour: a CSS name, #rrggbb, rgb()")
        ->capture_default_str();
    // The range is only described here, with no validator attached. A value such as 300 gets
    // through the parse and is refused later by CheckInput.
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
    // The default is worded by hand because the field is a string whose empty value means "not
    // given"; CheckMaxMemory replaces that with a computed amount.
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

namespace {

// -b, --softness N or XxY.
void AddSoftnessOption(CLI::App& cmd, ShadowOptions& s) {
    // A callback option is used because the text may hold one number or two, which no single bound
    // field could take. The lambda keeps a reference to s and runs during the parse, so s has to
    // be alive then.
    cmd.add_option_function<std::string>(
           "-b,--softness",
           [&s](const std::string& text) {
               // A parser complaint is rethrown as CLI11's own ValidationError. That derives from
               // its ParseError, so a bad softness takes the same path out of the parse as any
               // malformed option.
               if (std::string err = ko::host::ParseSoftness(text, s); !err.empty())
                   throw CLI::ValidationError("--softness", err);
           },
           "blur radius in pixels, " + Span(KO_SOFTNESS_MIN, KO_SOFTNESS_MAX) +
               ", or XxY for one amount across and another down; the shadow grows by it on "
               "every side")
        ->type_name("N|XxY")
        ->default_str(std::to_string(s.softness));
}

}  // namespace

// Registers either the full set of shadow options or, with floorOnly, a shorter one with texts
// that speak of the floor types alone. Both branches write to the same fields, so code that reads
// ShadowOptions need not know which was used. Softness goes through the shared helper in both.
void AddShadowOptions(CLI::App& cmd, ShadowOptions& s, bool floorOnly) {
    if (floorOnly) {
        // Has to come before the option is added: capture_default_str reads s.type, and the parse
        // leaves the field alone when -t is absent. This overwrites whatever type the caller had
        // set.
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
        // The default shown comes from the KO_FLOOR_LIMIT constant and not from the field, so the
        // help names the library's limit whatever s.floorLimit holds before the parse.
        cmd.add_option("--floor-limit", s.floorLimit,
                       "the largest distance accepted, at least " + std::to_string(KO_FLOOR_LIMIT_MIN) +
                           " (default " + std::to_string(KO_FLOOR_LIMIT) + ")");
        // Leaving here keeps --harden and --engine off the floor-only command; their fields stay
        // as the caller set them.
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

// Builds the whole option set of the make command. The shared input options must be registered
// first, because two of them are fetched by name and altered further down, and CLI11's get_option
// throws when the name is not there yet.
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
    // No default is captured because it depends on the output format, which is not known while
    // options are being registered; the text gives one for each format.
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
    // Undoes the required() set by AddInputOptions, since a manifest can supply all the images.
    // The parse therefore accepts a command line with no IMAGE at all, and code after it has to
    // cope with an empty in.images.
    cmd.get_option("IMAGE")->required(false);
    cmd.add_option(
        "--manifest", m.manifest,
        "read the images from this file (- standard input), after those given: one path a line, "
        "or {\"input\": PATH, \"output\": PATH, \"params\": {...}} with the item's own output "
        "(relative names taken from the -o directory, relative inputs from the manifest's folder) and "
        "parameters over the options given, as koshadow.batch and koshadow.make() take them (type, x, "
        "y, scale, softness, harden, engine, floorLimit, color, opacity, mask, key, tolerance, blur, "
        "spread, choke, angle, distance, inner, shadows, contact, preset, dither, long_shadow, lights, "
        "tilt, background, fit, blend, linear, reflection, tint, keep_shadow, keep_threshold, "
        "keep_reach, keep_depth, format, quality, lossless, compression, filter); an item whose output "
        "or parameters are wrong fails alone");
    // Replaces only the help text of the flag that AddInputOptions registered. It still writes to
    // m.in.json.
    cmd.get_option("--json")->description(
        "print one JSON object per image instead of text, failures included, each with its status and "
        "time taken, then a summary of the run");
    cmd.add_option("--shard", m.shard,
                   "make only shard I of N (I/N, 0 <= I < N) of the images, by a stable hash of each path");
    cmd.add_flag(
        "--skip-existing", m.skipExisting,
        "skip an image whose output exists and was made from the same input with the same parameters "
        "(recorded in the output folder's .koshadow-index)");
    // These options join the same command, and CLI11 throws on a name registered twice, so a style
    // option must not reuse any name added above.
    AddStyleOptions(cmd, m.style);
}

// Reuses the adders of make so that a shadow is described to both commands with the same options.
// IMAGE stays required here, as this command registers no manifest.
void AddPredictOptions(CLI::App& cmd, PredictOptions& p) {
    AddInputOptions(cmd, p.in, false);
    AddShadowOptions(cmd, p.shadow, false);
    AddStyleOptions(cmd, p.style);
    cmd.add_option("--color", p.color, "as make takes it (checked; the placement does not depend on it)");
    cmd.add_option("--opacity", p.opacity, "as make takes it (checked; the placement does not depend on it)");
    cmd.add_flag("--shadow-only", p.shadowOnly, "the canvas of make --shadow-only: the mask's");
    cmd.add_option("--reflection", p.reflection, "as make takes it: the canvas holds the reflection too");
}

// Checks run in a fixed order and stop at the first failure, so one complaint is returned at a
// time. On failure out may already be partly filled and should not be used; on success the result
// is an empty string.
std::string CheckInput(const InputOptions& in, CheckedInput& out) {
    if (std::string err = CheckMaskName(in.mask, out.source); !err.empty()) return err;
    // The key colour is parsed whatever the mask source is, so an unreadable --key fails the
    // command even with --mask alpha.
    if (std::string err = ParseColor(in.key, out.key, "--key"); !err.empty()) return err;
    if (in.tolerance < 0 || in.tolerance > 255) return OutOfRange("--tolerance", in.tolerance, 0, 255);
    // Only the lower bound can fail, because the upper one is the largest value an int64_t holds;
    // it is passed so that the message has a full range to print.
    if (in.maxPixels < 1)
        return OutOfRange("--max-pixels", in.maxPixels, 1, std::numeric_limits<int64_t>::max());
    // Zero is let through on purpose: ResolveJobs reads it as one job per core.
    if (in.jobs < 0 || in.jobs > 1024) return OutOfRange("--jobs", in.jobs, 0, 1024);
    if (std::string err = CheckMaxMemory(in, out.maxMemory); !err.empty()) return err;
    // The first read uses up the stream, so a second "-" would find nothing left. The list "-",
    // "a.png", "-" counts two and is refused.
    if (std::count(in.images.begin(), in.images.end(), "-") > 1)
        return "standard input (-) can be read only once";
    return {};
}

// Sets bytes to the computed default when the option was not given, and otherwise leaves both the
// value and any complaint to ParseByteSize.
std::string CheckMaxMemory(const InputOptions& in, uint64_t& bytes) {
    if (in.maxMemory.empty()) {
        bytes = DefaultMaxMemory();
        return {};
    }
    return ParseByteSize(in.maxMemory, bytes);
}

// Collects a phrase for each setting that makes given options pointless. It goes by the xGiven
// style flags and not by the values, since a value typed by the user may equal the default. With a
// center shadow, -y alone and no --shadow-only, the result is the single entry "--type center
// ignores -y".
std::vector<std::string> IgnoredOptions(const MakeOptions& m, const ShadowRequest& req) {
    // Joins one or two option names, placing " and " only when both were given. With neither it
    // returns an empty string, which is filtered out before the list is returned.
    auto phrase = [](const char* who, bool a, const char* aName, bool b, const char* bName) {
        if (!a && !b) return std::string();
        return std::string(who) + " ignores " + (a ? aName : "") + (a && b ? " and " : "") + (b ? bName : "");
    };
    std::vector<std::string> out;
    // Tests the resolved type in the request and not the text in m.shadow.type, because the option
    // accepts both a name and a number for the same type.
    if (req.param.nType == ST_CENTER)
        out.push_back(phrase("--type center", m.shadow.xGiven, "-x", m.shadow.yGiven, "-y"));
    if (m.shadowOnly)
        out.push_back(phrase("--shadow-only", m.colorGiven, "--color", m.opacityGiven, "--opacity"));
    out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
    return out;
}

// Copies the settings that describe how one picture is made. Those that steer the run, such as the
// output path, manifest, shard, job count and skipping, are left out. A new option for the picture
// needs a line here too, or its parsed value never reaches the ItemOptions.
ko::host::ItemOptions CommandOptions(const MakeOptions& m) {
    ko::host::ItemOptions o;
    o.shadow = m.shadow;
    o.style = m.style;
    o.color = m.color;
    o.opacity = m.opacity;
    o.mask = m.in.mask;
    o.key = m.in.key;
    o.tolerance = m.in.tolerance;
    o.shadowOnly = m.shadowOnly;
    o.background = m.background;
    o.fit = m.fit;
    o.blend = m.blend;
    o.linear = m.linear;
    o.reflection = m.reflection;
    o.tint = m.tint;
    o.keepShadow = m.keepShadow;
    o.keepThreshold = m.keepThreshold;
    o.keepReach = m.keepReach;
    o.keepDepth = m.keepDepth;
    o.format = m.format;
    o.quality = m.quality;
    o.lossless = m.lossless;
    o.compression = m.compression;
    o.filter = m.filter;
    return o;
}

// Returns how many images to work on at once and, as a side effect, may set the library's thread
// count. On 8 cores with jobs 0 and 3 items, n starts at 8, is cut to 3, and each job gets 8 / 3 =
// 2 threads.
int ResolveJobs(int64_t jobs, size_t items) {
    int64_t n = jobs;
    if (n <= 0) n = koGetCoreCount();
    // More jobs than items would leave some idle and shrink every thread share. Counting an empty
    // list as one item keeps n from becoming 0, which would break the division below.
    n = std::min<int64_t>(n, static_cast<int64_t>(std::max<size_t>(items, 1)));
    // Each job's image gets its share of the cores for the library's own
    // threads, unless KOSHADOW_THREADS chose a count.
    if (!std::getenv("KOSHADOW_THREADS")) {
        const int64_t cores = koGetCoreCount();
        // With more jobs than cores the division gives 0, as 8 / 16 does, so the share is raised
        // to one thread.
        koSetThreadCount(static_cast<int32_t>(std::max<int64_t>(1, cores / n)));
    }
    return static_cast<int>(n);
}

}  // namespace kocli
