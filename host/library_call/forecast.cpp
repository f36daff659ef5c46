#include "library_call/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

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

}  // namespace

uint64_t PeakBytes(int32_t width, int32_t height, const SHADOWPOS& pos, bool scaled, bool shadowOnly) {
    // Measured on the tool: the picture, the mask and the library's copy of
    // it (6 bytes a pixel) stay while the library works with about 5 bytes
    // a shadow pixel, 4 more for a scaled silhouette; then the picture and
    // the shadow while the composite is made row by row for the encoder,
    // whose segments in flight take a few tens of MB whatever the size.
    const uint64_t in = Pixels(width, height), shadow = Pixels(pos.nWidth, pos.nHeight);
    const uint64_t library = 6 * in + 5 * shadow + (scaled ? 4 * shadow : 0);
    uint64_t peak = library;
    if (!shadowOnly) {
        const uint64_t picture = 4 * in + shadow + (48u << 20);
        if (picture > peak) peak = picture;
    }
    return peak + (8u << 20);  // code, threads, codec state
}

// A bound on a style's placement and memory for a width x height image.
static bool ForecastStyle(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly, int depth,
                          Forecast& out) {
    const StyleRequest& st = *req.style;
    out = Forecast{};
    // The blur reaches about twice its radius; a bound of the canvas.
    int64_t grow = 0;
    if (st.contact) {
        SHADOWPARAM p = req.param;
        p.nSoftness = 0;
        RECT rc{};
        if (!GetFloorShadowRect(&p, width, height, &rc, req.EffectiveFloorLimit())) return false;
        grow = 2 * int64_t{std::max(st.grading.nNearBlur, st.grading.nFarBlur)} + 10 +
               std::max<int64_t>(std::llabs(int64_t{rc.right} - rc.left),
                                 std::llabs(int64_t{rc.bottom} - rc.top));
    }
    if (st.longShadow) grow = st.look.nLength + 1;
    // A light's shadow reaches the image's height over the tangent of its
    // elevation, and its penumbra up to that times its size.
    for (int32_t i = 0; st.lights && i < st.lighting.nCount; ++i) {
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
    const int64_t w = width + 2 * grow, h = height + 2 * grow;
    if (w > INT32_MAX || h > INT32_MAX) return false;
    out.pos = SHADOWPOS{int32_t(-grow), int32_t(-grow), int32_t(w), int32_t(h)};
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
    // The 16-bit planes of each shadow beside the picture.
    out.peakBytes = PeakBytes(width, height, out.pos, false, shadowOnly) +
                    uint64_t(w) * uint64_t(h) * (st.stack ? 2 * st.shadows.size() + 4 : 3);
    if (st.stack && depth == 16) {
        // A 16-bit image's list is painted in the host (layered_paint.h).
        // Measured: the picture at 8 bytes a pixel (as RGBA), its mask and
        // the library's copy, and each shadow's mask, stay throughout;
        // beside them about 13 bytes a canvas pixel while the shadows are
        // made and painted into the 16-bit canvas (8 of them), or the
        // canvas and the encoder's segments in flight as it is written.
        const uint64_t in = uint64_t(width) * uint64_t(height), canvas = uint64_t(w) * uint64_t(h);
        const uint64_t held = 10 * in + st.shadows.size() * canvas;
        out.peakBytes = std::max<uint64_t>(
            out.peakBytes, held + std::max<uint64_t>(13 * canvas, 8 * canvas + (48u << 20)) + (8u << 20));
    }
    return true;
}

bool ForecastImage(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly, Forecast& out,
                   int depth) {
    if (req.style) return ForecastStyle(width, height, req, shadowOnly, depth, out);
    const SHADOWPARAM& p = req.param;
    const int64_t s = p.nSoftness;
    out = Forecast{};
    if (req.IsFloor()) {
        // The object's bounds lie within the image: its whole size bounds
        // the shadow's.
        RECT rc{};
        if (!GetFloorShadowRect(&p, width, height, &rc, req.EffectiveFloorLimit())) return false;
        const int64_t dw = std::llabs(int64_t{rc.right} - rc.left) + 1 + 2 * s;
        const int64_t dh = std::llabs(int64_t{rc.bottom} - rc.top) + 1 + 2 * s;
        if (dw > std::numeric_limits<int32_t>::max() || dh > std::numeric_limits<int32_t>::max())
            return false;
        out.pos = SHADOWPOS{0, 0, static_cast<int32_t>(dw), static_cast<int32_t>(dh)};
    } else {
        // The library's own placement: it depends on the size alone.
        if (!koPredictShadow(&p, width, height, req.EffectiveFloorLimit(), &out.pos)) return false;
        out.exact = true;
    }
    out.canvas = ComputeLayout(width, height, out.pos);
    out.peakBytes = PeakBytes(width, height, out.pos, p.nScale != 100, shadowOnly);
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
