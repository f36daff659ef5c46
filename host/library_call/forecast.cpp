#include "library_call/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#else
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

uint64_t PhysicalMemory() {
#if defined(_WIN32)
    MEMORYSTATUSEX s{};
    s.dwLength = sizeof s;
    return GlobalMemoryStatusEx(&s) ? s.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    uint64_t bytes = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
    // A container's limit (control groups v2, then v1).
    for (const char* file : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream in(file);
        uint64_t limit = 0;
        if (in >> limit && limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
    }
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
static bool ForecastStyle(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly,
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
        const int64_t reach = 2 * int64_t{s.nBlur} + 10 + std::max(s.nSpread, 0);
        const int64_t offset =
            (s.nFlags & KSF_ANGLE) ? s.nDistance : std::max(std::llabs(s.nX), std::llabs(s.nY));
        grow = st.longShadow ? grow + reach : std::max(grow, reach + offset);
    }
    const int64_t w = width + 2 * grow, h = height + 2 * grow;
    if (w > INT32_MAX || h > INT32_MAX) return false;
    out.pos = SHADOWPOS{int32_t(-grow), int32_t(-grow), int32_t(w), int32_t(h)};
    out.canvas = ComputeLayout(width, height, out.pos);
    // The 16-bit planes of each shadow beside the picture.
    out.peakBytes = PeakBytes(width, height, out.pos, false, shadowOnly) +
                    uint64_t(w) * uint64_t(h) * (st.stack ? 2 * st.shadows.size() + 4 : 3);
    return true;
}

bool ForecastImage(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly, Forecast& out) {
    if (req.style) return ForecastStyle(width, height, req, shadowOnly, out);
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
