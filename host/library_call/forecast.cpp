#include "library_call/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "koshadow_threads.h"
#include "library_call/library_call.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ko::host {
namespace {

uint64_t Pixels(int64_t w, int64_t h) {
    return w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
}

std::string TooLarge(const char* what, int64_t w, int64_t h, int64_t limit) {
    return std::string(what) + " would be " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, more than the limit of " + std::to_string(limit) + " (--max-pixels)";
}

bool FitsPixels(int64_t w, int64_t h, int64_t maxPixels, uint64_t bytesPerPixel) {
    if (w <= 0 || h <= 0) return true;
    if (h > maxPixels / w) return false;
    return Pixels(w, h) <= std::numeric_limits<size_t>::max() / bytesPerPixel;
}

// The number a limit file holds; 0 for "max", a missing file or junk.
uint64_t ReadLimit(const std::filesystem::path& file) {
    std::ifstream in(file);
    uint64_t limit = 0;
    return in >> limit ? limit : 0;
}

uint64_t PhysicalMemory() {
#if defined(_WIN32)
    MEMORYSTATUSEX s{};
    s.dwLength = sizeof s;
    return GlobalMemoryStatusEx(&s) ? s.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    uint64_t bytes = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
    // The process's own control group's limit.
    std::ifstream self("/proc/self/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    if (const uint64_t limit = CgroupMemoryLimit(groups, "/sys/fs/cgroup");
        limit && (!bytes || limit < bytes))
        bytes = limit;
    // And the address space it may map.
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY && (!bytes || as.rlim_cur < bytes))
        bytes = static_cast<uint64_t>(as.rlim_cur);
    return bytes;
#endif
}

// The memory model, measured on the tool with 24 MP pictures of 8 and 16
// bits on one core and on fifteen (the peak resident set): what each road
// holds at its peak, in pixels of the image, the shadow and the canvas, and
// the buffers that grow with the threads.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kBase = 8 * kMiB;  // code, threads' stacks, codec state

uint64_t Threads() {
    const int32_t n = koGetCoreCount();
    return n > 0 ? static_cast<uint64_t>(n) : 1;
}

// The encoder's segments and rows in flight as a picture of depth bits a
// sample goes out: about 76 MiB (92 at 16 bits) and 4.5 MiB a thread for a
// large picture, never more than a few times the picture itself, and
// 48 MiB whatever its size (each image made at once takes that much of the
// address space).
uint64_t EncoderBytes(uint64_t pictureBytes, int depth, uint64_t threads) {
    const uint64_t fixed = depth > 8 ? 92 * kMiB : 76 * kMiB;
    return std::min<uint64_t>(fixed + threads * (9 * kMiB / 2),
                              std::max<uint64_t>(3 * pictureBytes, 48 * kMiB));
}

// What a road's shadow costs beside the image, its mask and the library's
// copy of the mask.
struct Work {
    uint64_t bytes = 0;      // the shadow's planes while it is made
    uint64_t perThread = 0;  // and each thread's buffers
    uint64_t shadow = 0;     // pixels of the shadow mask handed back
    uint64_t canvas = 0;     // pixels of the finished picture
};

struct Peaks {
    uint64_t whole = 0, lean = 0;
};

// The peaks of making a width x height image of depth bits a sample with
// the picture held whole, and down the lean road (the mask held, the
// picture read again by rows as the finished rows are written, windowRows
// of them held).
Peaks PeaksOf(int32_t width, int32_t height, int depth, const Work& w, bool shadowOnly, uint64_t windowRows,
              bool maskTaken = false) {
    const uint64_t in = Pixels(width, height), k = depth > 8 ? 2 : 1, threads = Threads();
    const uint64_t picture = 4 * k * in;  // as RGBA
    const uint64_t work = w.bytes + std::min(w.perThread * threads, picture);
    const uint64_t encoder = EncoderBytes(4 * k * w.canvas, depth, threads);
    // The picture, the mask and the library's copy of it stay while the
    // shadow is made; then the picture and the shadow while the composite
    // goes to the encoder (the shadow alone with --shadow-only).
    const uint64_t library = picture + 2 * in + work;
    const uint64_t written =
        shadowOnly ? w.shadow + EncoderBytes(w.shadow, 8, threads) : picture + w.shadow + encoder;
    Peaks p;
    p.whole = std::max(library, written) + kBase;
    // The lean road: the mask, its copy and a band of rows read; then the
    // shadow, the window of the picture's rows and the encoder. A mask the
    // library takes goes once it is padded: the mask and its copy (measured
    // with about a band's worth again that the heap keeps of the reader's
    // buffers), the copy and the first plane, then the planes.
    const uint64_t width64 = static_cast<uint64_t>(std::max(width, 0));
    const uint64_t window = std::min(windowRows * width64 * 4 * k, picture);
    const uint64_t band = std::min(7 * k * kMiB, picture);
    const uint64_t threadWork = work - w.bytes;
    const uint64_t made = maskTaken ? std::max({2 * in + band, in + w.shadow, w.bytes}) + band + threadWork
                                    : 2 * in + work + band;
    p.lean = std::max(made, w.shadow + window + encoder) + kBase;
    return p;
}

// The library's engines: about 2.5 bytes a shadow pixel, 1.4 more and
// larger buffers a thread for a scaled silhouette; the floor types 4.5 and
// larger buffers a thread.
Work EngineWork(int32_t width, int32_t height, const SHADOWPOS& pos, bool scaled, bool floor) {
    const uint64_t shadow = Pixels(pos.nWidth, pos.nHeight);
    Work w;
    w.bytes = (floor ? shadow * 9 : shadow * 5) / 2 + (scaled ? shadow * 7 / 5 : 0);
    w.perThread = scaled ? 6 * kMiB : floor ? 5 * kMiB : kMiB;
    w.shadow = shadow;
    const Layout canvas = ComputeLayout(width, height, pos);
    w.canvas = Pixels(canvas.width, canvas.height);
    return w;
}

// The pixels of the largest frame one of the lights casts on its own for
// an object as large as a width x height image, its margin included; 0
// when the library cannot place one.
uint64_t LargestLightFrame(const LIGHTSHADOW& lights, int32_t width, int32_t height) {
    uint64_t largest = 0;
    for (int32_t i = 0; i < lights.nCount; ++i) {
        LIGHTSHADOW one = lights;
        one.nCount = 1;
        one.aLights[0] = lights.aLights[i];
        SHADOWPOS pos{};
        if (!koPredictLightShadow(&one, width, height, nullptr, &pos)) return 0;
        largest = std::max(largest, Pixels(pos.nWidth, pos.nHeight));
    }
    return largest;
}

}  // namespace

int32_t LeanWindowRows(Format f, int64_t canvasWidth, int threads) {
    threads = std::max(1, threads);
    if (f == Format::kJpeg) return 2 * threads * 128 + 256;  // a batch of strips of 128 rows
    const int64_t segmentRows = (int64_t{1} << 20) / std::max<int64_t>(1, canvasWidth * 4 + 1) + 1;
    return static_cast<int32_t>(std::clamp<int64_t>((2 * threads + 2) * segmentRows + 64, 256, INT32_MAX));
}

uint64_t PeakBytes(int32_t width, int32_t height, const SHADOWPOS& pos, bool scaled, bool shadowOnly,
                   int depth) {
    return PeaksOf(width, height, depth, EngineWork(width, height, pos, scaled, false), shadowOnly, 0).whole;
}

uint64_t ReadPeakBytes(int32_t width, int32_t height, int depth, bool scans) {
    // The picture as RGBA and its mask; a scan of the mask's content (for
    // the bounds or a floor placement) holds a copy of it and more.
    const uint64_t in = Pixels(width, height), k = depth > 8 ? 2 : 1;
    return 4 * k * in + (scans ? 3 * in : 3 * in / 2) + kBase;
}

// A bound on a style's placement and memory for a width x height image.
static bool ForecastStyle(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly, int depth,
                          Format output, Forecast& out) {
    const StyleRequest& st = *req.style;
    out = Forecast{};
    // The blur reaches about twice its radius; a bound of the canvas.
    int64_t grow = 0;
    // A contact shadow's own size: the floor shadow of an object as large
    // as the image, with the blur's reach around it.
    uint64_t contactPixels = 0;
    if (st.contact) {
        SHADOWPARAM p = req.param;
        p.nSoftness = 0;
        RECT rc{};
        if (!GetFloorShadowRect(&p, width, height, &rc, req.EffectiveFloorLimit())) return false;
        const int64_t reach = 2 * int64_t{std::max(st.grading.nNearBlur, st.grading.nFarBlur)} + 10;
        const int64_t rw = std::llabs(int64_t{rc.right} - rc.left) + 1;
        const int64_t rh = std::llabs(int64_t{rc.bottom} - rc.top) + 1;
        grow = reach + std::max(rw, rh);
        contactPixels = Pixels(rw + 2 * reach, rh + 2 * reach);
    }
    // Without a blur the library's placement of a long shadow depends on
    // the size alone, and is known exactly.
    const bool exactLong = st.longShadow && !st.stack && (st.shadows.empty() || st.shadows[0].nBlur == 0);
    const LONGSHADOWBLUR look = st.BlurredLook();
    if (exactLong && !koPredictLongShadowBlurred(&look, width, height, &out.pos)) return false;
    if (st.longShadow) grow = int64_t{st.look.nLength} + 1 + st.longBlur;
    // The lights' shadow is at its largest for an object as large as the
    // image: the library's placement of that one bounds every other's size.
    SHADOWPOS lit{};
    const bool litPlaced = st.lights && koPredictLightShadow(&st.lighting, width, height, nullptr, &lit);
    // Else a light's shadow reaches the image's height over the tangent of
    // its elevation, and its penumbra up to that times its size.
    for (int32_t i = 0; st.lights && !litPlaced && i < st.lighting.nCount; ++i) {
        const LIGHT& l = st.lighting.aLights[i];
        const double reach = double(height) / std::tan(l.nElevation * 3.14159265358979323846 / 180.0);
        const double blur = std::min(double(KS_MAX_BLUR), reach * l.nSize * 3.14159265358979323846 / 180.0);
        grow = std::max<int64_t>(grow, int64_t(reach * 1.01 + 2 * blur + 12));
    }
    for (const STYLESHADOW& s : st.shadows) {
        const int32_t blur = std::max(s.nBlur, (s.nFlags & KSF_BLUR_Y) ? s.nReserved : 0);
        const int64_t reach = 2 * int64_t{blur} + 10 + std::max(s.nSpread, 0);
        const int64_t offset =
            (s.nFlags & KSF_ANGLE) ? s.nDistance : std::max(std::llabs(s.nX), std::llabs(s.nY));
        grow = st.longShadow ? grow + reach : std::max(grow, reach + offset);
    }
    if (litPlaced) out.pos = lit;
    const bool placed = exactLong || litPlaced;
    const int64_t w = placed ? out.pos.nWidth : width + 2 * grow;
    const int64_t h = placed ? out.pos.nHeight : height + 2 * grow;
    if (w > INT32_MAX || h > INT32_MAX) return false;
    out.exact = exactLong;
    if (!placed) out.pos = SHADOWPOS{int32_t(-grow), int32_t(-grow), int32_t(w), int32_t(h)};
    out.canvas = ComputeLayout(width, height, out.pos);
    // At the least: an outer shadow's layer covers the whole mask frame
    // moved by its offset, whatever the object, and a stack's canvas also
    // holds the object. Relative lengths and angles depend on the object
    // and are left out of this bound.
    if (!st.contact) {
        int64_t minX = 0, minY = 0, maxX = width, maxY = height;
        const size_t count = st.stack ? st.shadows.size() : std::min<size_t>(1, st.shadows.size());
        for (size_t k = 0; k < count; ++k) {
            const STYLESHADOW& s = st.shadows[k];
            if (s.nFlags & (KSF_RELATIVE | KSF_ANGLE | KSF_INNER)) continue;
            out.hasLeast = true;
            if (!st.stack) minX = minY = INT64_MAX, maxX = maxY = INT64_MIN;  // the layer alone
            minX = std::min<int64_t>(minX, s.nX);
            minY = std::min<int64_t>(minY, s.nY);
            maxX = std::max<int64_t>(maxX, int64_t{s.nX} + width);
            maxY = std::max<int64_t>(maxY, int64_t{s.nY} + height);
        }
        if (out.hasLeast) {
            auto clamp = [](int64_t v) {
                return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
            };
            out.leastPos = SHADOWPOS{clamp(minX), clamp(minY), clamp(maxX - minX), clamp(maxY - minY)};
            out.leastCanvas = ComputeLayout(width, height, out.leastPos);
        }
    }
    const uint64_t canvas = uint64_t(w) * uint64_t(h), in = Pixels(width, height);
    if (st.stack) {
        // A list, a preset of two or an inner shadow is painted whole: the
        // picture, the mask and its copy beside about 11.5 bytes a canvas
        // pixel for an 8-bit image; at 16 bits (painted in the host, see
        // layered_paint.h) the 16-bit canvas and each shadow's planes.
        const uint64_t k = depth > 8 ? 2 : 1;
        const uint64_t planes = k == 1 ? canvas * 23 / 2 : canvas * (83 + 12 * st.shadows.size()) / 10;
        const uint64_t threads = std::min(Threads() * (k == 1 ? 5 * kMiB : 11 * kMiB / 2), 4 * k * in);
        out.peakBytes = out.leanPeakBytes = (4 * k + 2) * in + planes + threads + kBase;
        return true;
    }
    // One shadow of the round blur: about 3.4 bytes a canvas pixel, 2 more
    // with a spread or choke; a long shadow about 1.8 (its lines are made in
    // bands, with no planes of its own beside the result), one more blurred
    // along its lines (the sharp shadow's slices); a contact shadow
    // about 6 a pixel of its own. The lights: the shadow's plane at 2 bytes
    // a pixel, and as each light is cast its floor, its sums and its graded
    // plane, 2.5 bytes a pixel of its own frame (measured: 1 to 8 lights,
    // short and long, 4 to 36 MP); half a byte more of each, and half a
    // byte an image pixel, keep the forecast above the resident set.
    Work work;
    work.canvas = canvas;
    if (litPlaced) {
        work.bytes = canvas * 5 / 2 + 3 * LargestLightFrame(st.lighting, width, height) + in / 2;
        work.shadow = canvas;
        work.canvas = Pixels(out.canvas.width, out.canvas.height);
    } else if (st.contact) {
        work.bytes = 6 * contactPixels;
        work.shadow = contactPixels;
    } else if (st.longShadow) {
        work.bytes = canvas * (st.longBlur ? 28 : 18) / 10;
        work.shadow = canvas;
    } else {
        const bool spread = !st.shadows.empty() && st.shadows[0].nSpread != 0;
        work.bytes = canvas * (spread ? 54 : 34) / 10;
        work.shadow = canvas;
    }
    work.perThread = st.contact ? 3 * kMiB : kMiB;
    const Peaks peaks = PeaksOf(width, height, depth, work, shadowOnly,
                                LeanWindowRows(output, width, static_cast<int>(Threads())));
    out.peakBytes = peaks.whole;
    out.leanPeakBytes = peaks.lean;
    return true;
}

bool ForecastImage(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly, Forecast& out,
                   int depth, Format output) {
    if (req.style) return ForecastStyle(width, height, req, shadowOnly, depth, output, out);
    const SHADOWPARAM& p = req.param;
    const int64_t s = p.nSoftness, sy = req.softnessY.value_or(p.nSoftness);
    out = Forecast{};
    if (req.IsFloor()) {
        // The object's bounds lie within the image: its whole size bounds
        // the shadow's.
        RECT rc{};
        if (!GetFloorShadowRect(&p, width, height, &rc, req.EffectiveFloorLimit())) return false;
        const int64_t dw = std::llabs(int64_t{rc.right} - rc.left) + 1 + 2 * s;
        const int64_t dh = std::llabs(int64_t{rc.bottom} - rc.top) + 1 + 2 * sy;
        if (dw > std::numeric_limits<int32_t>::max() || dh > std::numeric_limits<int32_t>::max())
            return false;
        out.pos = SHADOWPOS{0, 0, static_cast<int32_t>(dw), static_cast<int32_t>(dh)};
    } else {
        // The library's own placement: it depends on the size alone.
        const SOFTNESSXY xy{sizeof(SOFTNESSXY), p.nSoftness, static_cast<int32_t>(sy), 0};
        if (req.softnessY ? !koPredictShadowXY(&p, &xy, width, height, req.EffectiveFloorLimit(), &out.pos)
                          : !koPredictShadow(&p, width, height, req.EffectiveFloorLimit(), &out.pos))
            return false;
        out.exact = true;
    }
    out.canvas = ComputeLayout(width, height, out.pos);
    const Peaks peaks = PeaksOf(
        width, height, depth, EngineWork(width, height, out.pos, p.nScale != 100, req.IsFloor()), shadowOnly,
        LeanWindowRows(output, out.exact ? out.canvas.width : width, static_cast<int>(Threads())),
        LibraryTakesMask(req));
    out.peakBytes = peaks.whole;
    out.leanPeakBytes = peaks.lean;
    return true;
}

std::string CheckPixels(const SHADOWPOS& pos, const Layout& canvas, bool shadowOnly, int64_t maxPixels) {
    if (!FitsPixels(pos.nWidth, pos.nHeight, maxPixels, 1))
        return TooLarge("the shadow", pos.nWidth, pos.nHeight, maxPixels);
    if (!shadowOnly && !FitsPixels(canvas.width, canvas.height, maxPixels, 4))
        return TooLarge("the picture with its shadow", canvas.width, canvas.height, maxPixels);
    return {};
}

std::string CheckMemory(uint64_t peakBytes, uint64_t maxMemory) {
    if (peakBytes <= maxMemory) return {};
    return "would need about " + FormatBytes(peakBytes) + " of memory, more than the limit of " +
           FormatBytes(maxMemory) + " (--max-memory)";
}

uint64_t CgroupMemoryLimit(const std::string& procSelfCgroup, const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    uint64_t lowest = 0;
    auto consider = [&lowest](uint64_t limit) {
        if (limit && (!lowest || limit < lowest)) lowest = limit;
    };
    // Each group and the groups above it, up to the root: the lowest limit holds.
    auto walk = [&](const fs::path& mount, const std::string& group, const char* file) {
        fs::path rel = fs::path(group).relative_path().lexically_normal();
        if (rel.empty() || *rel.begin() == "..") rel.clear();
        for (;;) {
            consider(ReadLimit(mount / rel / file));
            if (rel.empty() || rel == ".") break;
            rel = rel.parent_path();
        }
    };
    size_t at = 0;
    while (at < procSelfCgroup.size()) {
        size_t end = procSelfCgroup.find('\n', at);
        if (end == std::string::npos) end = procSelfCgroup.size();
        const std::string line = procSelfCgroup.substr(at, end - at);
        at = end + 1;
        // hierarchy:controllers:path
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1), group = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            walk(root, group, "memory.max");  // version 2
        } else {
            bool memory = false;
            for (size_t c = 0; c <= controllers.size();) {
                size_t comma = controllers.find(',', c);
                if (comma == std::string::npos) comma = controllers.size();
                memory = memory || controllers.compare(c, comma - c, "memory") == 0;
                c = comma + 1;
            }
            if (memory) walk(root / "memory", group, "memory.limit_in_bytes");  // version 1
        }
    }
    // Version 1 says "no limit" with a huge number.
    return lowest >= (uint64_t{1} << 62) ? 0 : lowest;
}

uint64_t DefaultMaxMemory() {
    const uint64_t total = PhysicalMemory();
    return total ? total / 2 : uint64_t{4} << 30;
}

std::string ParseByteSize(const std::string& text, uint64_t& out) {
    const std::string bad =
        "--max-memory '" + text + "' is not a size: give bytes, or a number with K, M, G or T";
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return bad;
    }
    std::string unit = text.substr(used);
    if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
    if (unit.size() >= 3 && unit.compare(unit.size() - 2, 2, "iB") == 0)
        unit.resize(unit.size() - 2);
    else if (unit.size() >= 2 && unit.back() == 'B')
        unit.pop_back();
    double scale = 1;
    if (unit.empty() || unit == "B") {
    } else if (unit == "K" || unit == "k") {
        scale = 1024.0;
    } else if (unit == "M" || unit == "m") {
        scale = 1024.0 * 1024;
    } else if (unit == "G" || unit == "g") {
        scale = 1024.0 * 1024 * 1024;
    } else if (unit == "T" || unit == "t") {
        scale = 1024.0 * 1024 * 1024 * 1024;
    } else {
        return bad;
    }
    const double bytes = value * scale;
    if (!(bytes >= 1) || bytes > 1.8e19) return bad;
    out = static_cast<uint64_t>(bytes);
    return {};
}

std::string FormatBytes(uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

}  // namespace ko::host
