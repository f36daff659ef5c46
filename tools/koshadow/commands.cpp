#include "commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "codec.h"
#include "composite.h"
#include "library.h"
#include "parallel.h"
#include "image_file.h"
#include "progress.h"

namespace kocli {
namespace fs = std::filesystem;
using nlohmann::json;

void Complain(const std::string& message) {
    std::fprintf(stderr, "koshadow: %s\n", message.c_str());
    std::fflush(stderr);
}

namespace {

enum class Status { kOk, kFailed, kCancelled };

// What one image gave: a line for standard output or one for standard
// error.
struct ItemResult {
    Status status = Status::kOk;
    std::string out;
    std::string err;
};

void Fail(ItemResult& r, const std::string& file, const std::string& fault) {
    if (fault == kCancelled) {
        r.status = Status::kCancelled;
        return;
    }
    r.status = Status::kFailed;
    r.err = "koshadow: " + file + ": " + fault;
}

json Rect(int64_t left, int64_t top, int64_t width, int64_t height) {
    return json{{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

json Params(const ShadowRequest& req) {
    const SHADOWPARAM& p = req.param;
    json j{{"type", TypeName(p.nType)},
           {"x", p.nX},
           {"y", p.nY},
           {"scale", p.nScale},
           {"softness", p.nSoftness},
           {"harden", req.harden != 0},
           {"engine", req.softBlur ? "soft" : "pyramid"}};
    if (req.IsFloor()) j["floorLimit"] = req.EffectiveFloorLimit();
    return j;
}

// The placement, the canvas and where the image and the shadow lie on it.
void AddLayout(json& j, const SHADOWPOS& pos, int32_t width, int32_t height, const Layout& l) {
    j["placement"] = Rect(pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight);
    j["canvas"] = json{{"width", l.width}, {"height", l.height}};
    j["image"] = Rect(l.imageLeft, l.imageTop, width, height);
    j["shadow"] = Rect(l.shadowLeft, l.shadowTop, pos.nWidth, pos.nHeight);
}

std::string TooLarge(const char* what, int64_t w, int64_t h, int64_t limit) {
    return std::string(what) + " would be " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, more than the limit of " + std::to_string(limit) + " (--max-pixels)";
}

// Whether a width x height RGBA picture stays within the pixel limit and
// the address space; no product that could overflow is formed.
bool FitsPixels(int64_t width, int64_t height, int64_t maxPixels) {
    if (width <= 0 || height <= 0) return true;
    if (height > maxPixels / width) return false;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= SIZE_MAX / 4;
}

bool ProgressWanted(const InputOptions& in) {
    return !in.quiet && (in.progress || StderrIsTerminal());
}

// Runs work over the images on the chosen threads, printing each image's
// lines in command-line order, and works out the exit code.
int RunItems(const InputOptions& in, ProgressBar& bar, const std::function<void(size_t, ItemResult&)>& work) {
    std::vector<ItemResult> results(in.images.size());
    bool failed = false, cancelled = false;
    RunInOrder(
        in.images.size(), ResolveJobs(in.jobs, in.images.size()),
        [&](size_t i) {
            try {
                work(i, results[i]);
            } catch (const std::bad_alloc&) {
                Fail(results[i], in.images[i], "out of memory");
            } catch (const std::exception& e) {
                Fail(results[i], in.images[i], e.what());
            }
            bar.Done(i);
        },
        [&](size_t i) {
            ItemResult& r = results[i];
            if (r.status == Status::kCancelled) cancelled = true;
            if (r.status == Status::kFailed) failed = true;
            if (!r.err.empty()) bar.Print(stderr, r.err);
            if (!r.out.empty()) bar.Print(stdout, r.out);
            r = ItemResult{};
        },
        g_cancel);
    bar.Finish();
    if (cancelled || g_cancel.load()) {
        Complain("cancelled");
        return kExitCancelled;
    }
    return failed ? kExitFailed : kExitOk;
}

// Reads image i and takes its mask; the reading moves the bar over the
// image's share from 0 to readShare.
bool LoadMask(const InputOptions& in, MaskSource source, size_t i, Image& image, std::vector<uint8_t>& mask,
              ItemResult& r, ProgressBar* bar = nullptr, double readShare = 0) {
    CodecContext ctx;
    ctx.cancel = &g_cancel;
    if (bar) ctx.progress = [bar, i, readShare](double f) { bar->Advance(i, f * readShare); };
    const std::string err = ReadImage(in.images[i], in.maxPixels, image, ctx);
    if (!err.empty()) {
        Fail(r, in.images[i], err);
        return false;
    }
    uint8_t key[3] = {255, 255, 255};
    ParseColor(in.key, key, "--key");
    mask = ExtractMask(image, source, key, static_cast<int>(in.tolerance));
    return true;
}

fs::path DefaultName(const fs::path& input, Format format) {
    fs::path stem = input.filename();
    if (stem.has_extension()) stem = stem.stem();
    return fs::path(stem.string() + ".shadow" + ExtensionOf(format));
}

// The format an output is written in: --format, else the name's extension.
std::string OutputFormat(const std::string& out, const std::string& format, Format& f) {
    const Format named = out == "-" ? Format::kUnknown : FormatOfExtension(fs::path(out).extension().string());
    if (!format.empty()) {
        f = FormatOfName(format);
        if (f == Format::kUnknown)
            return "--format '" + format + "' is not a format: allowed png, jpeg, webp or tiff";
        if (named != Format::kUnknown && named != f)
            return out + ": the name says " + FormatName(named) + " but --format says " + FormatName(f);
        return {};
    }
    if (out == "-") return "writing to standard output (-o -) needs --format";
    f = named;
    if (f == Format::kUnknown)
        return out + ": cannot tell the format from the name: use .png, .jpg, .webp or .tif, or give --format";
    return {};
}

// A path's identity for comparing: absolute, with . and .. and links
// resolved as far as the path exists.
fs::path Identity(const fs::path& p) {
    std::error_code ec;
    fs::path id = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : id;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    return Identity(a) == Identity(b);
}

// The output file of each input. Refuses to write over an input or to
// write two images to one file.
std::string PlanOutputs(const std::vector<std::string>& inputs, const std::string& output, Format format,
                        std::vector<fs::path>& outs) {
    outs.clear();
    std::error_code ec;
    for (const std::string& in : inputs)
        if (in == "-" && output.empty()) return "reading standard input (-) needs -o";
    if (std::count(inputs.begin(), inputs.end(), std::string("-")) > 1)
        return "standard input (-) can be read only once";
    if (output == "-") {
        if (inputs.size() > 1) return "-o -: only one image can be written to standard output";
        outs.push_back(fs::path("-"));
        return {};
    }
    const fs::path o = fs::path(output);
    const bool toDir = !output.empty() && (inputs.size() > 1 || fs::is_directory(o, ec) ||
                                           output.back() == '/' || output.back() == '\\');
    if (toDir) {
        if (fs::exists(o, ec) && !fs::is_directory(o, ec))
            return "-o " + output + " is not a directory (several images are written to a directory)";
        fs::create_directories(o, ec);
        if (ec) return "-o " + output + ": cannot create the directory: " + ec.message();
    }
    for (const std::string& in : inputs) {
        const fs::path ip = fs::path(in);
        if (output.empty())
            outs.push_back(ip.parent_path() / DefaultName(ip, format));
        else if (toDir)
            outs.push_back(o / DefaultName(ip, format));
        else
            outs.push_back(o);
    }
    std::map<fs::path, size_t> seen;
    for (size_t i = 0; i < outs.size(); ++i) {
        for (const std::string& in : inputs)
            if (in != "-" && SameFile(outs[i], fs::path(in)))
                return outs[i].string() + ": refusing to overwrite the input file " + in;
        const auto [it, fresh] = seen.emplace(Identity(outs[i]), i);
        if (!fresh)
            return inputs[it->second] + " and " + inputs[i] + " would both be written to " + outs[i].string();
    }
    return {};
}

}  // namespace

// "the JPEG file cannot hold gAMA, DPI": what an output left out.
std::string DroppedNote(const std::string& out, Format f, const std::vector<std::string>& dropped) {
    std::string list;
    for (const std::string& d : dropped) list += (list.empty() ? "" : ", ") + d;
    return "koshadow: " + out + ": a " + FormatName(f) + " file cannot hold " + list + "; written without";
}

int RunMake(const MakeOptions& m) {
    ShadowRequest req;
    MaskSource source{};
    ShadowStyle style;
    EncodeOptions encode;
    uint8_t background[3] = {0, 0, 0};
    for (const std::string& err :
         {CheckInput(m.in, source), CheckShadow(m.shadow, false, req), ParseColor(m.color, style.rgb),
          CheckOpacity(m.opacity), CheckEncode(m, encode),
          m.background.empty() ? std::string() : ParseColor(m.background, background, "--background")})
        if (!err.empty()) {
            Complain(err);
            return kExitUsage;
        }
    style.opacity = static_cast<int32_t>(m.opacity);
    const Format defaultFormat = m.format.empty() ? Format::kPng : FormatOfName(m.format);
    std::vector<fs::path> outs;
    std::vector<Format> formats;
    std::string planned = PlanOutputs(m.in.images, m.output, defaultFormat, outs);
    for (size_t i = 0; planned.empty() && i < outs.size(); ++i) {
        Format f = Format::kPng;
        planned = OutputFormat(outs[i].string(), m.format, f);
        if (planned.empty() && f == Format::kJpeg && m.background.empty() && !m.shadowOnly)
            planned = outs[i].string() + ": JPEG has no alpha: give --background COLOR to lay the picture on";
        formats.push_back(f);
    }
    if (!planned.empty()) {
        Complain(planned);
        return kExitUsage;
    }
    const int jobs = ResolveJobs(m.in.jobs, m.in.images.size());
    encode.threads = std::max(1, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) / jobs);

    // The image's share of the bar: reading, then the shadow, then the
    // composite as it is written.
    static constexpr double kRead = 0.15, kShadow = 0.30;
    ProgressBar bar(ProgressWanted(m.in), m.in.images.size(), m.in.progress);
    return RunItems(m.in, bar, [&](size_t i, ItemResult& r) {
        const std::string& name = m.in.images[i];
        const std::string out = outs[i].string();
        Image image;
        std::vector<uint8_t> mask;
        if (!LoadMask(m.in, source, i, image, mask, r, &bar, kRead)) return;
        ShadowResult shadow;
        if (std::string err = MakeShadow(mask, image.width, image.height, req, bar.Info(i, kRead, kShadow), shadow);
            !err.empty())
            return Fail(r, name, err);
        if (g_cancel.load()) return Fail(r, name, kCancelled);
        if (source != MaskSource::kKey) mask = {};
        const SHADOWPOS& pos = shadow.pos;
        Layout layout = ComputeLayout(image.width, image.height, pos);
        CodecContext ctx;
        ctx.cancel = &g_cancel;
        ctx.progress = [&bar, i](double f) { bar.Advance(i, kShadow + (1 - kShadow) * f); };
        RowSource rows;
        CompositePlan plan;
        if (m.shadowOnly) {
            // The mask alone: the picture is the mask, and the image would
            // lie where the placement says, seen from the mask.
            layout = Layout{pos.nWidth, pos.nHeight, -int64_t{pos.nLeft}, -int64_t{pos.nTop}, 0, 0};
            rows.width = pos.nWidth;
            rows.height = pos.nHeight;
            rows.channels = 1;
            rows.depth = 8;
            const uint8_t* bits = shadow.mask.data();
            const size_t w = static_cast<size_t>(pos.nWidth);
            rows.row = [bits, w](int32_t y, uint8_t* o) { std::copy(bits + static_cast<size_t>(y) * w, bits + static_cast<size_t>(y + 1) * w, o); };
        } else {
            if (!FitsPixels(layout.width, layout.height, m.in.maxPixels))
                return Fail(
                    r, name,
                    TooLarge("the picture with its shadow", layout.width, layout.height, m.in.maxPixels));
            plan.image = &image;
            plan.shadow = &shadow.mask;
            plan.pos = pos;
            plan.layout = layout;
            plan.style = style;
            plan.flatten = !m.background.empty();
            std::copy(background, background + 3, plan.background);
            if (source == MaskSource::kKey) {
                plan.keyAlpha = &mask;
                ParseColor(m.in.key, plan.key, "--key");
            }
            rows = CompositeRows(plan);
        }
        const std::string err = WriteAtomic(
            out, [&](ByteSink& sink) { return EncodeImage(formats[i], rows, encode, sink, ctx); }, &g_cancel);
        if (!err.empty()) return Fail(r, out, err);
        if (!ctx.dropped.empty()) r.err = DroppedNote(out, formats[i], ctx.dropped);
        if (out == "-") return;  // standard output holds the image alone
        if (m.in.json) {
            json j{{"input", name}, {"output", out}, {"params", Params(req)}};
            AddLayout(j, pos, image.width, image.height, layout);
            j["shadowOnly"] = m.shadowOnly;
            j["format"] = FormatName(formats[i]);
            j["channels"] = rows.channels;
            j["depth"] = rows.depth;
            r.out = j.dump();
        } else if (!m.in.quiet && out != "-") {
            r.out = name + " -> " + out;
        }
    });
}

int RunPredict(const PredictOptions& p) {
    ShadowRequest req;
    MaskSource source{};
    for (const std::string& err : {CheckInput(p.in, source), CheckShadow(p.shadow, true, req)})
        if (!err.empty()) {
            Complain(err);
            return kExitUsage;
        }
    ProgressBar bar(false, p.in.images.size());
    return RunItems(p.in, bar, [&](size_t i, ItemResult& r) {
        const std::string& name = p.in.images[i];
        Image image;
        std::vector<uint8_t> mask;
        if (!LoadMask(p.in, source, i, image, mask, r)) return;
        SHADOWPOS pos{};
        if (std::string err = PredictFloorShadow(mask, image.width, image.height, req, pos); !err.empty())
            return Fail(r, name, err);
        const Layout layout = ComputeLayout(image.width, image.height, pos);
        if (p.in.json) {
            json j{{"input", name}, {"params", Params(req)}};
            AddLayout(j, pos, image.width, image.height, layout);
            r.out = j.dump();
        } else {
            r.out = name + ": shadow " + std::to_string(pos.nWidth) + " x " + std::to_string(pos.nHeight) +
                    " at (" + std::to_string(pos.nLeft) + ", " + std::to_string(pos.nTop) + "); canvas " +
                    std::to_string(layout.width) + " x " + std::to_string(layout.height) + ", image at (" +
                    std::to_string(layout.imageLeft) + ", " + std::to_string(layout.imageTop) + ")";
        }
    });
}

int RunBounds(const InputOptions& in) {
    MaskSource source{};
    if (const std::string err = CheckInput(in, source); !err.empty()) {
        Complain(err);
        return kExitUsage;
    }
    ProgressBar bar(false, in.images.size());
    return RunItems(in, bar, [&](size_t i, ItemResult& r) {
        const std::string& name = in.images[i];
        Image image;
        std::vector<uint8_t> mask;
        if (!LoadMask(in, source, i, image, mask, r)) return;
        SHADOWPOS b{};
        if (std::string err = ContentBounds(mask, image.width, image.height, b); !err.empty())
            return Fail(r, name, err);
        const bool empty = std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0; });
        if (in.json) {
            json j{{"input", name},
                   {"width", image.width},
                   {"height", image.height},
                   {"content", Rect(b.nLeft, b.nTop, b.nWidth, b.nHeight)},
                   {"empty", empty}};
            r.out = j.dump();
        } else {
            r.out = name + ": content " + std::to_string(b.nWidth) + " x " + std::to_string(b.nHeight) +
                    " at (" + std::to_string(b.nLeft) + ", " + std::to_string(b.nTop) + ")" +
                    (empty ? " (no object pixels: the whole image counts)" : "");
        }
    });
}

}  // namespace kocli
