// The koshadow Python module's native part: the library's exports over
// numpy arrays. The Python layer (koshadow/__init__.py) checks the
// parameters and names their ranges; this part copies masks into buffers
// of the buffer service, runs the library with the GIL released, and hands
// results back as arrays that own their memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "item/item_check.h"
#include "item/item_maker.h"
#include "item/item_params.h"
#include "item/item_record.h"
#include "picture/composite.h"
#include "picture/css_color.h"
#include "library_call/library_call.h"
#include "library_call/reflection_call.h"
#include "library_call/report.h"
#include "library_call/version.h"
#include "ko32base.h"
#include "ko32comm.h"
#include "koshadow.h"
#include "koshadow_style.h"
#include "koshadow_threads.h"
#include "picture/shadow_text.h"
#include "request/style_request.h"
#include "image/image_file.h"
#include "picture/owned_buffer.h"
#include "made_index/made_index.h"

#ifdef KOSHADOW_PY_COUNTERS
#include "ko32base_test.h"
#include "ko_platform_test.h"
#endif

namespace py = pybind11;

namespace {

using Mask = py::array_t<uint8_t, py::array::c_style>;

// The exception classes the Python layer registers: Error(message, code,
// group, site) and its subclass Cancelled.
// Held for the life of the process.
PyObject* g_error = nullptr;
PyObject* g_cancelled = nullptr;
PyObject* g_memory = nullptr;  // OutOfMemory: an Error and a MemoryError

using Buffer = ko::host::OwnedBuffer;

using Report = ko::host::LibraryReport;

// The report of the thread's last failed call, read as every face reads it.
Report LastReport() {
    return ko::host::ReadReport();
}

[[noreturn]] void Raise(const std::string& what, const Report& r) {
    PyObject* cls = r.code == ERR_CANCELLED                     ? g_cancelled
                    : r.code == ERR_FAIL && g_memory != nullptr ? g_memory
                                                                : g_error;
    std::string message = what;
    if (r.Cancelled()) message = "cancelled";
    message += ko::host::ReportText(r);
    if (!cls) throw std::runtime_error(message);
    PyErr_SetObject(cls, py::make_tuple(message, r.code, r.group, r.site).ptr());
    throw py::error_already_set();
}

// Copies a mask into a new 8-bit buffer; false when out of memory. Runs
// without the GIL: the array stays alive through the caller's reference.
bool ToBuffer(const uint8_t* bits, int32_t width, int32_t height, Buffer& buf) {
    return ko::host::MaskToBuffer(bits, width, height, buf);
}

void MaskSize(const Mask& mask, int32_t& width, int32_t& height) {
    if (mask.ndim() != 2) throw py::value_error("mask must be a 2-D array");
    if (mask.shape(0) < 1 || mask.shape(1) < 1 || mask.shape(0) > INT32_MAX || mask.shape(1) > INT32_MAX)
        throw py::value_error("mask must have between 1 and 2147483647 rows and columns");
    height = static_cast<int32_t>(mask.shape(0));
    width = static_cast<int32_t>(mask.shape(1));
}

// Mask buffer of the array, made without the GIL.
void MaskBuffer(const Mask& mask, Buffer& buf, int32_t& width, int32_t& height) {
    MaskSize(mask, width, height);
    bool ok = false;
    {
        py::gil_scoped_release release;
        c32ClearDLLErrInfo();
        ok = ToBuffer(mask.data(), width, height, buf);
    }
    if (!ok) throw std::bad_alloc();
}

// An 8-bit result buffer seen as a 2-D array: the array keeps the buffer
// locked and frees it when it is collected.
py::array BufferArray(Buffer& buf, int32_t width, int32_t height) {
    uint8_t* bits = nullptr;
    if (!buf32Lock(buf.Get(), BUF32_LOCK_READ, &bits) || !bits) throw std::bad_alloc();
    const HKOBUF h = buf.Release();
    py::capsule owner(reinterpret_cast<void*>(static_cast<uintptr_t>(h)), [](void* p) {
        const auto handle = static_cast<HKOBUF>(reinterpret_cast<uintptr_t>(p));
        buf32Unlock(handle);
        buf32Free(handle);
    });
    return py::array_t<uint8_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)}, bits,
                                owner);
}

// Bytes in a vector, handed to an array without a copy.
py::array VectorArray(std::vector<uint8_t>&& bytes, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<uint8_t>(std::move(bytes));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
    return py::array_t<uint8_t>(shape, owned->data(), owner);
}

// What the progress callback of a running call shares with its caller.
struct ProgressContext {
    PyObject* callback = nullptr;  // borrowed; may be null
    PyThreadState* main = nullptr;
    bool failed = false;  // a Python exception waits in type, value, trace
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    int32_t last = -1;
    void Keep() {
        failed = true;
        PyErr_Fetch(&type, &value, &trace);
    }
    // Raises the kept exception.
    [[noreturn]] void Rethrow() {
        PyErr_Restore(type, value, trace);
        throw py::error_already_set();
    }
};

// Called by the library on the working thread without the GIL: takes it,
// hears Ctrl-C (in the main thread) and the Python callback, and cancels
// on an exception or any false value but None (a callback that returns
// nothing carries on).
int32_t KOSHADOW_CALLBACK OnProgress(int32_t code, int32_t value, int32_t, intptr_t lParam) {
    auto* ctx = reinterpret_cast<ProgressContext*>(lParam);
    if (code != PROGRESS_STEP || ctx->failed) return ctx->failed ? 0 : 1;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        ctx->Keep();
        return 0;
    }
    if (!ctx->callback || value == ctx->last) return 1;
    ctx->last = value;
    PyObject* r = PyObject_CallFunction(ctx->callback, "ii", static_cast<int>(value), 100);
    if (!r) {
        ctx->Keep();
        return 0;
    }
    const int truth = r == Py_None ? 1 : PyObject_IsTrue(r);
    Py_DECREF(r);
    if (truth < 0) {
        ctx->Keep();
        return 0;
    }
    return truth == 0 ? 0 : 1;
}

// A library call under way: its progress hook, and what it left behind.
struct Call {
    explicit Call(const py::object& progress) : callback(progress) {
        ctx.callback = progress.is_none() ? nullptr : progress.ptr();
    }
    ProgressContext ctx;
    PROGRESSINFO info{0, OnProgress, reinterpret_cast<intptr_t>(&ctx), 0, 100};
    py::object callback;
    Report report;

    // Runs make without the GIL; raises what the callback raised or the
    // library reported, naming what failed to be made.
    template <class Make>
    void Run(const char* what, Make make) {
        int32_t ok = 0;
        {
            py::gil_scoped_release release;
            ok = make(&info);
            if (!ok) report = LastReport();
        }
        if (ctx.failed) ctx.Rethrow();
        if (!ok) {
            const std::string w = what;
            Raise(report.code == ERR_PARAM  ? "the library refused the " + w + " parameters"
                  : report.code == ERR_FAIL ? "the library could not make the " + w + " (out of memory)"
                                            : "the library could not make the " + w,
                  report);
        }
        // The engines' last step may fall short of 100 percent: the caller
        // hears the end once.
        if (ctx.callback && ctx.last != 100) callback(100, 100);
    }
};

py::tuple Shadow(const Mask& mask, int32_t type, int32_t x, int32_t y, int32_t scale, int32_t softness,
                 bool harden, bool soft, int32_t floorLimit, py::object progress) {
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    const SHADOWPARAM param{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softness};
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("shadow", [&](const PROGRESSINFO* info) {
        const bool floor = type == ST_FLOOR || type == ST_FLOOR_MIRROR;
        return floor && floorLimit != 100
                   ? koCreateFloorShadow(src.Get(), &param, result.Out(), &pos, harden, soft, floorLimit,
                                         info)
                   : koCreateShadow(src.Get(), &param, result.Out(), &pos, harden, soft, info);
    });
    return py::make_tuple(BufferArray(result, pos.nWidth, pos.nHeight), pos.nLeft, pos.nTop);
}

// The shadow softened by one amount across and another down.
py::tuple ShadowXY(const Mask& mask, int32_t type, int32_t x, int32_t y, int32_t scale, int32_t softnessX,
                   int32_t softnessY, bool harden, bool soft, int32_t floorLimit, py::object progress) {
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    const SHADOWPARAM param{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softnessX};
    const SOFTNESSXY xy{static_cast<int32_t>(sizeof(SOFTNESSXY)), softnessX, softnessY, 0};
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("shadow", [&](const PROGRESSINFO* info) {
        return koCreateShadowXY(src.Get(), &param, &xy, result.Out(), &pos, harden, soft, floorLimit, info);
    });
    return py::make_tuple(BufferArray(result, pos.nWidth, pos.nHeight), pos.nLeft, pos.nTop);
}

// One shadow record from the Python layer's checked fields.
STYLESHADOW StyleRecord(const py::tuple& f) {
    // Nine fields, or ten with the radius down the columns (KSF_BLUR_Y).
    if (f.size() != 9 && f.size() != 10) throw py::value_error("a shadow record has nine or ten fields");
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    int32_t* fields[] = {&s.nFlags, &s.nX,      &s.nY,       &s.nAngle, &s.nDistance,
                         &s.nBlur,  &s.nSpread, &s.nOpacity, &s.nColor, &s.nReserved};
    for (size_t i = 0; i < f.size(); ++i) *fields[i] = f[i].cast<int32_t>();
    return s;
}

py::tuple StyleShadow(const Mask& mask, const py::tuple& fields, py::object progress) {
    const STYLESHADOW style = StyleRecord(fields);
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("shadow", [&](const PROGRESSINFO* info) {
        return koStyleShadow(src.Get(), &style, result.Out(), &pos, info);
    });
    return py::make_tuple(BufferArray(result, pos.nWidth, pos.nHeight), pos.nLeft, pos.nTop);
}

// The long shadow of the mask (angle, length, end opacity, line blur),
// softened by a round blur of `blur` when it is not 0, as the tool makes it.
py::tuple LongShadow(const Mask& mask, int32_t angle, int32_t length, int32_t endOpacity, int32_t lineBlur,
                     int32_t blur, py::object progress) {
    ko::host::StyleRequest style;
    style.longShadow = true;
    style.look = LONGSHADOW{sizeof(LONGSHADOW), angle, length, 100, endOpacity, 0};
    style.longBlur = lineBlur;
    STYLESHADOW soft{};
    soft.cbSize = sizeof soft;
    soft.nBlur = blur;
    soft.nOpacity = 100;
    style.shadows = {soft};
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("long shadow", [&](const PROGRESSINFO* info) {
        return ko::host::CallLongShadow(src.Get(), style, result, pos, info);
    });
    return py::make_tuple(BufferArray(result, pos.nWidth, pos.nHeight), pos.nLeft, pos.nTop);
}

// The shadow of the lights (each azimuth, elevation, size, strength) under
// the camera's tilt.
py::tuple LightShadow(const Mask& mask, const py::list& lights, int32_t tilt, int32_t farOpacity,
                      int32_t flags, py::object progress) {
    LIGHTSHADOW s{};
    s.cbSize = sizeof s;
    s.nTilt = tilt;
    s.nFarOpacity = farOpacity;
    s.nFlags = flags;
    if (lights.size() < 1 || lights.size() > KL_MAX_LIGHTS)
        throw py::value_error("lights must hold 1 to " + std::to_string(KL_MAX_LIGHTS) + " lights");
    for (const py::handle h : lights) {
        const auto t = h.cast<py::tuple>();
        if (t.size() != 4) throw py::value_error("each light is (azimuth, elevation, size, strength)");
        s.aLights[s.nCount++] =
            LIGHT{t[0].cast<int32_t>(), t[1].cast<int32_t>(), t[2].cast<int32_t>(), t[3].cast<int32_t>()};
    }
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("light shadow", [&](const PROGRESSINFO* info) {
        return koLightShadow(src.Get(), &s, result.Out(), &pos, info);
    });
    return py::make_tuple(BufferArray(result, pos.nWidth, pos.nHeight), pos.nLeft, pos.nTop);
}

// The shadows of the mask, with the object's RGB (an H x W x 3 array, the
// mask's size, or None) between the outer and the inner ones, as an RGBA
// canvas and its left, top.
py::tuple StyleStack(const Mask& mask, py::object object, const py::list& shadows, int32_t flags,
                     py::object progress) {
    std::vector<STYLESHADOW> records;
    for (const py::handle h : shadows) records.push_back(StyleRecord(h.cast<py::tuple>()));
    Buffer src, obj;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    if (!object.is_none()) {
        const auto rgb = object.cast<py::array_t<uint8_t, py::array::c_style>>();
        if (rgb.ndim() != 3 || rgb.shape(0) != height || rgb.shape(1) != width || rgb.shape(2) != 3)
            throw py::value_error("the object must be an H x W x 3 array of the mask's size");
        bool ok = false;
        {
            py::gil_scoped_release release;
            uint8_t* d = nullptr;
            ok = buf32Alloc(obj.Out(), 24, width, height, 0, nullptr) &&
                 buf32Lock(obj.Get(), BUF32_LOCK_WRITE, &d) && d;
            if (ok) {
                const uint8_t* p = rgb.data();
                const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
                for (size_t i = 0; i < n; ++i, p += 3, d += 3) {
                    d[0] = p[2];
                    d[1] = p[1];
                    d[2] = p[0];
                }
                buf32Unlock(obj.Get());
            }
        }
        if (!ok) throw std::bad_alloc();
    }
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("shadows", [&](const PROGRESSINFO* info) {
        return koStyleStack(src.Get(), obj.Get(), records.data(), static_cast<int32_t>(records.size()), flags,
                            result.Out(), &pos, info);
    });
    // Blue, green, red, alpha in the library's buffer; red first in the array.
    std::vector<uint8_t> rgba;
    {
        py::gil_scoped_release release;
        uint8_t* bits = nullptr;
        if (buf32Lock(result.Get(), BUF32_LOCK_READ, &bits) && bits) {
            const size_t n = static_cast<size_t>(pos.nWidth) * static_cast<size_t>(pos.nHeight);
            rgba.resize(n * 4);
            for (size_t i = 0; i < n; ++i) {
                rgba[i * 4] = bits[i * 4 + 2];
                rgba[i * 4 + 1] = bits[i * 4 + 1];
                rgba[i * 4 + 2] = bits[i * 4];
                rgba[i * 4 + 3] = bits[i * 4 + 3];
            }
            buf32Unlock(result.Get());
        }
    }
    if (rgba.empty()) throw std::bad_alloc();
    return py::make_tuple(VectorArray(std::move(rgba), {pos.nHeight, pos.nWidth, 4}), pos.nLeft, pos.nTop);
}

py::tuple ContactShadow(const Mask& mask, int32_t type, int32_t x, int32_t y, int32_t scale,
                        const py::tuple& grading, int32_t floorLimit, py::object progress) {
    const SHADOWPARAM floor{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, 0};
    CONTACTSTYLE c{};
    c.cbSize = sizeof c;
    int32_t* fields[] = {&c.nNearBlur, &c.nFarBlur, &c.nNearOpacity, &c.nFarOpacity, &c.nFalloff, &c.nFlags};
    if (grading.size() != 6) throw py::value_error("a contact grading has six fields");
    for (size_t i = 0; i < 6; ++i) *fields[i] = grading[i].cast<int32_t>();
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    Buffer result;
    SHADOWPOS pos{};
    Call call(progress);
    call.Run("contact shadow", [&](const PROGRESSINFO* info) {
        return koStyleContactShadow(src.Get(), &floor, &c, floorLimit, result.Out(), &pos, info);
    });
    return py::make_tuple(BufferArray(result, pos.nWidth, pos.nHeight), pos.nLeft, pos.nTop);
}

// Shadows as CSS writes them, a list or one, read as the tool reads
// --shadow: the nine record fields of each, or ValueError naming name.
py::list ParseShadows(const std::string& text, const std::string& name, size_t room) {
    const uint8_t black[4] = {0, 0, 0, 255};
    std::vector<STYLESHADOW> list;
    if (std::string err = ko::host::ParseShadowList(text, black, room, list, name.c_str()); !err.empty())
        throw py::value_error(err);
    py::list out;
    for (const STYLESHADOW& s : list)
        out.append(py::make_tuple(s.nFlags, s.nX, s.nY, s.nAngle, s.nDistance, s.nBlur, s.nSpread, s.nOpacity,
                                  s.nColor));
    return out;
}

// A CSS colour as (r, g, b, a), or ValueError naming name.
py::tuple ParseColor(const std::string& text, const std::string& name) {
    uint8_t rgba[4];
    if (std::string err = ko::host::ParseColor(text, rgba, name.c_str()); !err.empty())
        throw py::value_error(err);
    return py::make_tuple(rgba[0], rgba[1], rgba[2], rgba[3]);
}

py::tuple FloorRect(int32_t type, int32_t x, int32_t y, int32_t scale, int32_t softness, int32_t width,
                    int32_t height, int32_t floorLimit) {
    const SHADOWPARAM param{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softness};
    RECT rc{};
    if (!GetFloorShadowRect(&param, width, height, &rc, floorLimit))
        Raise("the floor rectangle cannot be computed for these parameters", Report{});
    return py::make_tuple(rc.left, rc.top, rc.right, rc.bottom);
}

py::tuple FloorPlacement(const Mask& mask, int32_t type, int32_t x, int32_t y, int32_t scale,
                         int32_t softness, int32_t floorLimit) {
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    const SHADOWPARAM param{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softness};
    SHADOWPOS pos{};
    if (!koGetFloorShadowResult(&param, src.Get(), &pos, floorLimit))
        Raise("the floor placement cannot be computed for these parameters", LastReport());
    return py::make_tuple(pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight);
}

// The library's placement of a shadow on a width x height source.
py::tuple Predict(int32_t type, int32_t x, int32_t y, int32_t scale, int32_t softness, int32_t width,
                  int32_t height, int32_t floorLimit) {
    const SHADOWPARAM param{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softness};
    SHADOWPOS pos{};
    if (!koPredictShadow(&param, width, height, floorLimit, &pos))
        Raise("the shadow cannot be placed at this size", Report{});
    return py::make_tuple(pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight);
}

py::tuple PredictXY(int32_t type, int32_t x, int32_t y, int32_t scale, int32_t softnessX, int32_t softnessY,
                    int32_t width, int32_t height, int32_t floorLimit) {
    const SHADOWPARAM param{static_cast<int32_t>(sizeof(SHADOWPARAM)), type, x, y, scale, softnessX};
    const SOFTNESSXY xy{static_cast<int32_t>(sizeof(SOFTNESSXY)), softnessX, softnessY, 0};
    SHADOWPOS pos{};
    if (!koPredictShadowXY(&param, &xy, width, height, floorLimit, &pos))
        Raise("the shadow cannot be placed at this size", Report{});
    return py::make_tuple(pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight);
}

py::tuple Bounds(const Mask& mask) {
    Buffer src;
    int32_t width = 0, height = 0;
    MaskBuffer(mask, src, width, height);
    int32_t w = 0, h = 0, l = 0, t = 0;
    if (!koGetRealBufWHOffset(src.Get(), &w, &h, &l, &t)) Raise("the content bounds failed", LastReport());
    return py::make_tuple(l, t, w, h);
}

using Rgba = py::array_t<uint8_t, py::array::c_style>;

// Any decoded image (grey or colour, with or without alpha, 8 or 16 bits)
// as 8-bit straight RGBA.
std::string ToRgba8(const ko::host::Image& image, std::vector<uint8_t>& out) {
    const size_t w = static_cast<size_t>(image.width), n = static_cast<size_t>(image.channels);
    out.resize(w * static_cast<size_t>(image.height) * 4);
    std::vector<uint8_t> narrow(w * n);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.Row(y);
        if (image.depth == 16) {
            ko::host::NarrowRow(reinterpret_cast<const uint16_t*>(src), w * n, narrow.data());
            src = narrow.data();
        }
        uint8_t* dst = out.data() + static_cast<size_t>(y) * w * 4;
        for (size_t x = 0; x < w; ++x, src += n, dst += 4) {
            const bool grey = n <= 2;
            dst[0] = src[0];
            dst[1] = grey ? src[0] : src[1];
            dst[2] = grey ? src[0] : src[2];
            dst[3] = n == 2 ? src[1] : n == 4 ? src[3] : 255;
        }
    }
    return {};
}

void CheckRgba(const Rgba& rgba) {
    if (rgba.ndim() != 3 || rgba.shape(2) != 4) throw py::value_error("image must be an H x W x 4 array");
    if (rgba.shape(0) < 1 || rgba.shape(1) < 1 || rgba.shape(0) > INT32_MAX || rgba.shape(1) > INT32_MAX)
        throw std::bad_alloc();
}

ko::host::Image ToImage(const Rgba& rgba) {
    CheckRgba(rgba);
    ko::host::Image image;
    if (!image.Allocate(static_cast<int32_t>(rgba.shape(1)), static_cast<int32_t>(rgba.shape(0)), 4, 8))
        throw std::bad_alloc();
    std::memcpy(image.pixels.get(), rgba.data(), static_cast<size_t>(rgba.size()));
    return image;
}

// The object mask of an RGBA array: source 0 alpha, 1 luma, 2 any, 3 key
// (every pixel farther than tolerance from the key colour), as the tool
// takes it.
// The mask of an image at either depth, as the tool takes it.
py::array MaskOfImage(const ko::host::Image& image, int32_t source, py::tuple key, int32_t tolerance) {
    if (source < 0 || source > 3)
        throw py::value_error("source must be 0 (alpha), 1 (luma), 2 (any) or 3 (key)");
    if (key.size() < 3) throw py::value_error("key must be (r, g, b)");
    const uint8_t rgb[3] = {key[0].cast<uint8_t>(), key[1].cast<uint8_t>(), key[2].cast<uint8_t>()};
    std::vector<uint8_t> mask;
    {
        py::gil_scoped_release release;
        mask = ko::host::ExtractMask(image, static_cast<ko::host::MaskSource>(source), rgb, tolerance);
    }
    return VectorArray(std::move(mask), {image.height, image.width});
}

py::array ExtractMask(const Rgba& rgba, int32_t source, py::tuple key, int32_t tolerance) {
    return MaskOfImage(ToImage(rgba), source, key, tolerance);
}

// The shadow, its colour and place, and the key mask of a plan whose image
// is set: keyAlpha holds the key mask the plan points into.
void PlanShadow(const Mask& shadow, int32_t left, int32_t top, py::tuple color, int32_t opacity,
                py::object keyAlphaArg, py::tuple key, Mask& keyAlpha, ko::host::CompositePlan& plan) {
    int32_t sw = 0, sh = 0;
    MaskSize(shadow, sw, sh);
    plan.shadow = shadow.data();
    for (int i = 0; i < 3; ++i) plan.style.rgb[i] = color[i].cast<uint8_t>();
    plan.style.alpha = color[3].cast<uint8_t>();
    plan.style.opacity = opacity;
    if (!keyAlphaArg.is_none()) {
        keyAlpha = keyAlphaArg.cast<Mask>();
        int32_t kw = 0, kh = 0;
        MaskSize(keyAlpha, kw, kh);
        if (kw != plan.image.width || kh != plan.image.height)
            throw py::value_error("key_alpha must be the image's size");
        plan.keyAlpha = keyAlpha.data();
        for (int i = 0; i < 3; ++i) plan.key[i] = key[i].cast<uint8_t>();
    }
    plan.pos = SHADOWPOS{left, top, sw, sh};
    plan.layout = ko::host::ComputeLayout(plan.image.width, plan.image.height, plan.pos);
    if (plan.layout.width > INT32_MAX || plan.layout.height > INT32_MAX)
        throw py::value_error("the canvas is too large");
}

// The image laid over its shadow on a canvas that holds both, as the tool
// makes it. Returns the canvas and the image's position on it.
// With key_alpha (the key mask of the image), the image's alpha is that
// mask and the key colour leaves its edge pixels, as the tool's --mask key.
py::tuple Composite(const Rgba& rgba, const Mask& shadow, int32_t left, int32_t top, py::tuple color,
                    int32_t opacity, py::object keyAlphaArg, py::tuple key) {
    CheckRgba(rgba);
    ko::host::CompositePlan plan;
    plan.image.width = static_cast<int32_t>(rgba.shape(1));
    plan.image.height = static_cast<int32_t>(rgba.shape(0));
    plan.image.pixels = rgba.data();
    Mask keyAlpha;
    PlanShadow(shadow, left, top, color, opacity, keyAlphaArg, key, keyAlpha, plan);
    std::vector<uint8_t> canvas;
    {
        py::gil_scoped_release release;
        canvas.resize(static_cast<size_t>(plan.layout.width) * static_cast<size_t>(plan.layout.height) * 4);
        ko::host::CompositeRgba(plan, canvas.data());
    }
    return py::make_tuple(VectorArray(std::move(canvas), {plan.layout.height, plan.layout.width, 4}),
                          plan.layout.imageLeft, plan.layout.imageTop);
}

// 16-bit pictures, kept at 16 bits as the tool keeps them: H x W x C
// uint16 arrays (C 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA), samples in the
// machine's order.
using Pixels16 = py::array_t<uint16_t, py::array::c_style>;

ko::host::Image ToImage16(const Pixels16& px) {
    if (px.ndim() != 3 || px.shape(2) < 1 || px.shape(2) > 4)
        throw py::value_error("image must be an H x W x 1..4 array");
    if (px.shape(0) < 1 || px.shape(1) < 1 || px.shape(0) > INT32_MAX || px.shape(1) > INT32_MAX)
        throw std::bad_alloc();
    ko::host::Image image;
    if (!image.Allocate(static_cast<int32_t>(px.shape(1)), static_cast<int32_t>(px.shape(0)),
                        static_cast<int>(px.shape(2)), 16))
        throw std::bad_alloc();
    std::memcpy(image.pixels.get(), px.data(), static_cast<size_t>(px.size()) * 2);
    return image;
}

py::array ImageArray16(ko::host::Image&& image) {
    auto* owned = new ko::host::Image(std::move(image));
    py::capsule owner(owned, [](void* p) { delete static_cast<ko::host::Image*>(p); });
    return py::array_t<uint16_t>(
        {static_cast<py::ssize_t>(owned->height), static_cast<py::ssize_t>(owned->width),
         static_cast<py::ssize_t>(owned->channels)},
        reinterpret_cast<const uint16_t*>(owned->pixels.get()), owner);
}

py::array ExtractMask16(const Pixels16& px, int32_t source, py::tuple key, int32_t tolerance) {
    return MaskOfImage(ToImage16(px), source, key, tolerance);
}

// The picture of a 16-bit image over its shadow, at 16 bits, in the
// channels the tool writes (grey while image and colour are grey).
py::array Composite16(const Pixels16& px, const Mask& shadow, int32_t left, int32_t top, py::tuple color,
                      int32_t opacity, py::object keyAlphaArg, py::tuple key) {
    const ko::host::Image image = ToImage16(px);
    ko::host::CompositePlan plan;
    plan.image = image;
    Mask keyAlpha;
    PlanShadow(shadow, left, top, color, opacity, keyAlphaArg, key, keyAlpha, plan);
    ko::host::Image out;
    {
        py::gil_scoped_release release;
        const ko::host::RowSource rows = ko::host::CompositeRows(plan);
        if (out.Allocate(rows.width, rows.height, rows.channels, 16))
            for (int32_t y = 0; y < rows.height; ++y) rows.row(y, out.Row(y));
    }
    if (!out.pixels) throw std::bad_alloc();
    return ImageArray16(std::move(out));
}

// The picture of a stack over an image, made by the tool's own item code:
// pixels an H x W x 4 uint8 RGBA array or an H x W x C uint16 array (C 1
// grey, 2 grey + alpha, 3 RGB, 4 RGBA), its alpha the object. Returns the
// RGBA canvas at the image's depth and its left, top.
py::tuple StackedPicture(const py::array& pixels, const py::list& shadows, bool dither, py::object progress) {
    ko::host::StyleRequest style;
    style.stack = true;
    style.dither = dither;
    for (const py::handle h : shadows) style.shadows.push_back(StyleRecord(h.cast<py::tuple>()));
    const bool wide = py::isinstance<py::array_t<uint16_t>>(pixels);
    ko::host::Image image = wide ? ToImage16(pixels.cast<Pixels16>()) : ToImage(pixels.cast<Rgba>());
    const uint8_t white[3] = {255, 255, 255};
    ko::host::Image picture;
    SHADOWPOS pos{};
    std::string err;
    Call call(progress);
    call.Run("shadows", [&](const PROGRESSINFO* info) {
        const std::vector<uint8_t> mask =
            ko::host::ExtractMask(image, ko::host::MaskSource::kAlpha, white, 24);
        err = ko::host::MakeStackedPicture(image, mask, style, info, pos, picture);
        return err.empty() || ko::host::ReadReport().code != 0 ? int32_t(err.empty()) : int32_t(1);
    });
    if (!err.empty()) {
        if (err.rfind("out of memory", 0) == 0) throw std::bad_alloc();
        throw std::runtime_error(err);
    }
    if (picture.depth == 16) return py::make_tuple(ImageArray16(std::move(picture)), pos.nLeft, pos.nTop);
    std::vector<uint8_t> bytes(
        picture.pixels.get(),
        picture.pixels.get() + picture.RowBytes() * static_cast<size_t>(picture.height));
    return py::make_tuple(VectorArray(std::move(bytes), {picture.height, picture.width, 4}), pos.nLeft,
                          pos.nTop);
}

// An image file as 8-bit RGBA, read as the tool reads it.
// The picture with its reflection below its contact line, and where the
// result's top-left lies in the picture's frame.
py::tuple Reflection(const Rgba& rgba, int32_t opacity, int32_t length, int32_t blur) {
    ko::host::Image image = ToImage(rgba);
    ko::host::Image out;
    int32_t left = 0;
    std::string err;
    {
        py::gil_scoped_release release;
        err = ko::host::WithReflection(image, REFLECTION{sizeof(REFLECTION), opacity, length, blur, 0}, out,
                                       &left);
    }
    if (!err.empty()) Raise(err, LastReport());
    std::vector<uint8_t> bytes(out.pixels.get(),
                               out.pixels.get() + out.RowBytes() * static_cast<size_t>(out.height));
    return py::make_tuple(VectorArray(std::move(bytes), {out.height, out.width, 4}), -left, 0);
}

// The shadow photographed on the backdrop of an RGBA picture: its key mask
// (the key darkened by up to depth percent is backdrop), then koKeptShadow.
py::array KeptShadow(const Rgba& rgba, py::tuple key, int32_t tolerance, int32_t depth, int32_t threshold,
                     int32_t reach) {
    ko::host::Image image = ToImage(rgba);
    const uint8_t k[3] = {key[0].cast<uint8_t>(), key[1].cast<uint8_t>(), key[2].cast<uint8_t>()};
    Buffer photo, object, kept;
    SHADOWPOS pos{};
    int32_t ok = 0;
    std::vector<uint8_t> out;
    {
        py::gil_scoped_release release;
        const std::vector<uint8_t> cover =
            ko::host::ExtractMask(image, ko::host::MaskSource::kKey, k, tolerance, depth);
        uint8_t *p = nullptr, *c = nullptr, *r = nullptr;
        const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        c32ClearDLLErrInfo();
        ok = buf32Alloc(photo.Out(), 32, image.width, image.height, 0, nullptr) &&
             buf32Alloc(object.Out(), 8, image.width, image.height, 0, nullptr) &&
             buf32Lock(photo.Get(), BUF32_LOCK_WRITE, &p) && p;
        if (ok) {
            const uint8_t* s = image.pixels.get();
            for (size_t i = 0; i < n; ++i) {
                p[4 * i] = s[4 * i + 2];
                p[4 * i + 1] = s[4 * i + 1];
                p[4 * i + 2] = s[4 * i];
                p[4 * i + 3] = s[4 * i + 3];
            }
            buf32Unlock(photo.Get());
            ok = buf32Lock(object.Get(), BUF32_LOCK_WRITE, &c) && c;
        }
        if (ok) {
            std::memcpy(c, cover.data(), n);
            buf32Unlock(object.Get());
            const KEPTSHADOW rec{sizeof(KEPTSHADOW), (k[0] << 16) | (k[1] << 8) | k[2], threshold,
                                 ko::host::KeptShadowReach(reach, image.width, image.height), 0};
            ok = koKeptShadow(photo.Get(), object.Get(), &rec, kept.Out(), &pos, nullptr) &&
                 buf32Lock(kept.Get(), BUF32_LOCK_READ, &r) && r;
            if (ok) {
                out.assign(r, r + n);
                buf32Unlock(kept.Get());
            }
        }
    }
    if (!ok) Raise("the photographed shadow could not be measured", LastReport());
    return VectorArray(std::move(out), {image.height, image.width});
}

// With keep_depth, a 16-bit file comes as it is: a uint16 H x W x C array.
py::array ReadImage(const std::string& path, int64_t maxPixels, bool keepDepth) {
    ko::host::Image image;
    std::string err;
    std::vector<uint8_t> rgba;
    {
        py::gil_scoped_release release;
        ko::host::CodecContext ctx;
        err = ko::host::ReadImage(path, maxPixels, image, ctx);
        if (err.empty() && !(keepDepth && image.depth == 16)) err = ToRgba8(image, rgba);
    }
    if (err.empty() && keepDepth && image.depth == 16) return ImageArray16(std::move(image));
    if (!err.empty()) {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(EIO, path + ": " + err).ptr());
        throw py::error_already_set();
    }
    return VectorArray(std::move(rgba), {image.height, image.width, 4});
}

// The PNG file the tool writes for an H x W grey or H x W x 4 RGBA array.
py::bytes EncodePng(const py::array_t<uint8_t, py::array::c_style>& pixels) {
    int channels = 0;
    if (pixels.ndim() == 2) channels = 1;
    if (pixels.ndim() == 3 && pixels.shape(2) == 4) channels = 4;
    if (!channels) throw py::value_error("pixels must be an H x W grey or H x W x 4 RGBA array");
    const auto h = static_cast<int32_t>(pixels.shape(0)), w = static_cast<int32_t>(pixels.shape(1));
    char* data = nullptr;
    size_t size = 0;
    std::string err;
    {
        py::gil_scoped_release release;
        std::FILE* f = open_memstream(&data, &size);
        if (!f) {
            err = "out of memory";
        } else {
            err = ko::host::WritePng(f, w, h, channels, pixels.data(), nullptr);
            std::fclose(f);
        }
    }
    std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
    if (!err.empty()) throw std::runtime_error("cannot encode the PNG: " + err);
    return py::bytes(data, size);
}

// One item's options, from a JSON object of the manifest's keys, checked;
// a fault is a ValueError naming the key or the option.
// The host's checks name the tool's options (--long-shadow); a Python
// caller gave the keyword of the same name (long_shadow), a manifest the
// key.
std::string AsKeywords(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
    for (size_t i = 0; i < s.size();) {
        const bool flag = s.compare(i, 2, "--") == 0 && i + 2 < s.size() && s[i + 2] >= 'a' &&
                          s[i + 2] <= 'z' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '(');
        if (!flag) {
            out += s[i++];
            continue;
        }
        for (i += 2; i < s.size() && word(s[i]); ++i) out += s[i] == '-' ? '_' : s[i];
    }
    return out;
}

void CheckedItemOf(const std::string& options, int64_t maxPixels, ko::host::CheckedItem& out) {
    const nlohmann::json j = nlohmann::json::parse(options, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw py::value_error("the options must be a JSON object");
    ko::host::ItemOptions o;
    std::string err = ko::host::ApplyItemParams(j, o);
    if (err.empty()) {
        py::gil_scoped_release release;  // a background picture is read here
        err = ko::host::CheckItem(o, out, maxPixels);
    }
    if (!err.empty()) throw py::value_error(AsKeywords(err));
}

// The parameters an item's skip-existing key hashes, as JSON text, once
// its options check.
std::string ItemKeyParams(const std::string& options, int64_t maxPixels) {
    ko::host::CheckedItem item;
    CheckedItemOf(options, maxPixels, item);
    return ko::host::KeyParams(item).dump();
}

// The record of a made item, as JSON text.
std::string ReportJson(const ko::host::ItemReport& r) {
    nlohmann::json j;
    if (!r.error.empty()) {
        j["error"] = r.error;
    } else {
        j["params"] = r.params;
        ko::host::AddLayout(j, r.placement, r.imageWidth, r.imageHeight, r.layout);
        j["format"] = ko::host::FormatName(r.format);
        j["channels"] = r.channels;
        j["depth"] = r.depth;
    }
    if (!r.notes.empty()) j["notes"] = r.notes;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An item's progress, heard from whichever thread makes it: each new
// percent is handed to OnProgress under the GIL, which calls the Python
// callback and hears Ctrl-C; a false value, an exception or Ctrl-C stops
// the item through cancel.
struct ItemProgress {
    explicit ItemProgress(const py::object& progress) {
        ctx.callback = progress.is_none() ? nullptr : progress.ptr();
    }
    ProgressContext ctx;
    std::atomic<bool> cancel{false};
    std::atomic<int32_t> last{-1};

    // Without the GIL, from any thread.
    void At(int32_t percent) {
        if (cancel.load() || last.exchange(percent) == percent) return;
        py::gil_scoped_acquire gil;
        if (!cancel.load() && OnProgress(PROGRESS_STEP, percent, 0, reinterpret_cast<intptr_t>(&ctx)) == 0)
            cancel.store(true);
    }
    // The library's progress during the shadow, already in the item's percent.
    static int32_t KOSHADOW_CALLBACK OnShadow(int32_t code, int32_t value, int32_t, intptr_t lParam) {
        auto* self = reinterpret_cast<ItemProgress*>(lParam);
        if (code == PROGRESS_STEP) self->At(value);
        return self->cancel.load() ? 0 : 1;
    }
};

// One item from its input file to its output file, as `koshadow make`
// makes it; threads (0: the library's own count) are the library's and
// the compression's. The report as JSON text, its "error" set on a fault.
// With a progress callable, or on the main thread (to hear Ctrl-C), the
// item reports its percent and can be stopped: Cancelled (or what the
// callback raised) is raised, and the output is left as it was.
std::string MakeItemFile(const std::string& input, const std::string& output, const std::string& options,
                         int64_t maxPixels, int32_t threads, py::object progress) {
    ko::host::CheckedItem item;
    CheckedItemOf(options, maxPixels, item);
    ko::host::Format f = ko::host::Format::kPng;
    if (std::string err = ko::host::OutputFormatOf(item, output, f); !err.empty())
        throw py::value_error(AsKeywords(err));
    // Worker threads without a callable are not asked: the GIL is not taken
    // at each step of items made side by side.
    const py::module_ threading = py::module_::import("threading");
    const bool heard =
        !progress.is_none() || threading.attr("current_thread")().is(threading.attr("main_thread")());
    ItemProgress hear(progress);
    const PROGRESSINFO shadowInfo{0, &ItemProgress::OnShadow, reinterpret_cast<intptr_t>(&hear),
                                  static_cast<int32_t>(100 * ko::host::kItemRead),
                                  static_cast<int32_t>(100 * ko::host::kItemShadow)};
    ko::host::ItemReport r;
    {
        py::gil_scoped_release release;
        if (threads > 0) koSetThreadCount(threads);
        ko::host::ItemContext ctx;
        ctx.maxPixels = maxPixels;
        ctx.encodeThreads = threads;
        if (heard) {
            ctx.cancel = &hear.cancel;
            ctx.progress = [&hear](double fraction) {
                hear.At(static_cast<int32_t>(100 * std::min(std::max(fraction, 0.0), 1.0)));
            };
            ctx.shadowProgress = &shadowInfo;
            // A stop heard as the last rows went out still leaves the output as it was.
            ctx.write = [&hear, &output](const std::function<std::string(std::FILE*)>& encode) {
                return ko::host::WriteFileAtomically(output, [&](std::FILE* file) {
                    std::string fault = encode(file);
                    return fault.empty() && hear.cancel.load() ? std::string(ko::host::kCancelled) : fault;
                });
            };
        }
        r = ko::host::MakeItemFile(item, input, output, f, ctx);
    }
    if (hear.ctx.failed) hear.ctx.Rethrow();
    if (hear.cancel.load()) {
        Report cancelled;
        cancelled.any = true;
        cancelled.code = ERR_CANCELLED;
        Raise("cancelled", cancelled);
    }
    if (hear.ctx.callback && r.error.empty() && hear.ctx.last != 100) progress(100, 100);
    return ReportJson(r);
}

// A finished picture from an H x W x C array (C 1..4, uint8 or uint16), as
// `koshadow make` makes it from a file of those channels and that depth:
// the picture (H x W for one channel, else H x W x C, at the output's
// depth) and the report as JSON text.
py::tuple MakePicture(const py::array& pixels, const std::string& options, int64_t maxPixels) {
    ko::host::Image image;
    const bool wide = pixels.dtype().is(py::dtype::of<uint16_t>());
    if (!wide && !pixels.dtype().is(py::dtype::of<uint8_t>()))
        throw py::type_error("pixels must be a uint8 or uint16 array");
    if (pixels.ndim() != 3 || pixels.shape(2) < 1 || pixels.shape(2) > 4)
        throw py::value_error("pixels must be an H x W x 1..4 array");
    if (pixels.shape(0) < 1 || pixels.shape(1) < 1 || pixels.shape(0) > INT32_MAX ||
        pixels.shape(1) > INT32_MAX)
        throw py::value_error("pixels must have between 1 and 2147483647 rows and columns");
    const auto contiguous = py::array::ensure(pixels, py::array::c_style);
    if (!image.Allocate(static_cast<int32_t>(pixels.shape(1)), static_cast<int32_t>(pixels.shape(0)),
                        static_cast<int>(pixels.shape(2)), wide ? 16 : 8))
        throw std::bad_alloc();
    std::memcpy(image.pixels.get(), contiguous.data(), static_cast<size_t>(contiguous.nbytes()));
    ko::host::CheckedItem item;
    CheckedItemOf(options, maxPixels, item);
    auto* picture = new ko::host::Image();
    std::unique_ptr<ko::host::Image> owned(picture);
    ko::host::ItemReport r;
    {
        py::gil_scoped_release release;
        ko::host::ItemContext ctx;
        ctx.maxPixels = maxPixels;
        r = ko::host::MakeItemPicture(item, std::move(image), ctx, *picture);
    }
    if (!r.error.empty()) {
        if (r.error.find("out of memory") != std::string::npos) throw std::bad_alloc();
        Raise(r.error, LastReport());
    }
    std::vector<py::ssize_t> shape{picture->height, picture->width};
    if (picture->channels > 1) shape.push_back(picture->channels);
    py::capsule keeper(owned.release(), [](void* p) { delete static_cast<ko::host::Image*>(p); });
    py::array out = picture->depth == 16
                        ? py::array(py::array_t<uint16_t>(
                              shape, reinterpret_cast<const uint16_t*>(picture->pixels.get()), keeper))
                        : py::array(py::array_t<uint8_t>(shape, picture->pixels.get(), keeper));
    return py::make_tuple(out, ReportJson(r));
}

// The index of made outputs as Python sees it: output names (bytes, as
// the file system has them) to (key, sha256, size, placement or None), the
// size -1 when not known.
using MadeEntry = std::tuple<std::string, std::string, int64_t,
                             std::optional<std::tuple<int64_t, int64_t, int64_t, int64_t>>>;

py::tuple MadeIndexRead(const py::bytes& folder) {
    const std::string dir = folder;
    ko::host::MadeIndex index;
    std::vector<std::string> notes;
    {
        py::gil_scoped_release release;
        index = ko::host::ReadMadeIndex(dir, notes);
    }
    py::dict records;
    for (const auto& [name, r] : index) {
        py::object placement = py::none();
        if (r.placed) placement = py::make_tuple(r.left, r.top, r.width, r.height);
        records[py::bytes(name)] = py::make_tuple(r.key, r.sha256, r.size, placement);
    }
    py::list said;
    for (const std::string& n : notes) said.append(py::str(py::bytes(n).attr("decode")("utf-8", "replace")));
    return py::make_tuple(records, said);
}

py::list MadeIndexRecord(const py::bytes& folder, const py::dict& records, int wait_ms) {
    const std::string dir = folder;
    ko::host::MadeIndex index;
    for (const auto& [key, value] : records) {
        const std::string name = py::cast<py::bytes>(key);
        const MadeEntry e = py::cast<MadeEntry>(value);
        ko::host::MadeRecord r;
        r.key = std::get<0>(e);
        r.sha256 = std::get<1>(e);
        r.size = std::get<2>(e);
        if (const auto& p = std::get<3>(e)) {
            r.placed = true;
            std::tie(r.left, r.top, r.width, r.height) = *p;
        }
        index.insert_or_assign(name, std::move(r));
    }
    std::vector<std::string> notes;
    std::string err;
    {
        py::gil_scoped_release release;
        err = ko::host::RecordMade(dir, index, notes, wait_ms);
    }
    if (!err.empty()) {
        PyErr_SetString(PyExc_OSError, err.c_str());
        throw py::error_already_set();
    }
    py::list said;
    for (const std::string& n : notes) said.append(py::str(py::bytes(n).attr("decode")("utf-8", "replace")));
    return said;
}

}  // namespace

PYBIND11_MODULE(KOSHADOW_PY_NAME, m) {
    m.doc() = "Native part of koshadow; use the koshadow package.";
    m.def(
        "_register",
        [](py::object error, py::object cancelled, py::object memory) {
            g_error = error.release().ptr();
            g_cancelled = cancelled.release().ptr();
            g_memory = memory.is_none() ? nullptr : memory.release().ptr();
        },
        py::arg("error"), py::arg("cancelled"), py::arg("memory") = py::none(),
        "Names the exception classes raised for library failures.");
    m.def("shadow", &Shadow, "Shadow mask and its left, top.", py::arg("mask"), py::arg("type"), py::arg("x"),
          py::arg("y"), py::arg("scale"), py::arg("softness"), py::arg("harden"), py::arg("soft"),
          py::arg("floor_limit"), py::arg("progress"));
    m.def("shadow_xy", &ShadowXY, "Shadow mask softened across and down, and its left, top.", py::arg("mask"),
          py::arg("type"), py::arg("x"), py::arg("y"), py::arg("scale"), py::arg("softness_x"),
          py::arg("softness_y"), py::arg("harden"), py::arg("soft"), py::arg("floor_limit"),
          py::arg("progress"));
    m.def("style_shadow", &StyleShadow, "Round-blur shadow mask of a style record and its left, top.");
    m.def("style_stack", &StyleStack, "RGBA canvas of stacked shadows and its left, top.");
    m.def("stacked_picture", &StackedPicture,
          "The tool's picture of a stack over an image, and its left, top.");
    m.def("long_shadow", &LongShadow, "Long shadow mask and its left, top.");
    m.def("reflection", &Reflection, "RGBA picture with its reflection, and its left, top.");
    m.def("kept_shadow", &KeptShadow,
          "The shadow photographed on the backdrop, as a mask of the picture's size.");
    m.def("light_shadow", &LightShadow, "Shadow mask of stated lights and its left, top.");
    m.def("contact_shadow", &ContactShadow, "Contact-hardening floor shadow mask and its left, top.");
    m.def("parse_shadows", &ParseShadows, "Record fields of each shadow of a CSS list.", py::arg("text"),
          py::arg("name") = "shadows", py::arg("room") = size_t{KS_MAX_STACK});
    m.def("parse_color", &ParseColor, "A CSS colour as r, g, b, a.", py::arg("text"),
          py::arg("name") = "color");
    m.def("floor_rect", &FloorRect, "Inclusive floor rectangle of a silhouette.");
    m.def("floor_placement", &FloorPlacement, "Placement of a floor shadow of a mask.");
    m.def("predict", &Predict, "Placement of a shadow on a source of a size.");
    m.def("predict_xy", &PredictXY, "Placement of a shadow softened across and down on a source of a size.");
    m.attr("version") = ko::host::LibraryVersion();
    // The ranges the library checks, as its headers name them.
    py::dict ranges;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, int32_t>>{
             {"KO_TYPE_MIN", KO_TYPE_MIN},         {"KO_TYPE_MAX", KO_TYPE_MAX},
             {"KO_SCALE_MIN", KO_SCALE_MIN},       {"KO_SCALE_MAX", KO_SCALE_MAX},
             {"KO_SOFTNESS_MIN", KO_SOFTNESS_MIN}, {"KO_SOFTNESS_MAX", KO_SOFTNESS_MAX},
             {"KO_SLANT_MIN", KO_SLANT_MIN},       {"KO_SLANT_MAX", KO_SLANT_MAX},
             {"KO_DISTANCE_MIN", KO_DISTANCE_MIN}, {"KO_FLOOR_LIMIT_MIN", KO_FLOOR_LIMIT_MIN},
             {"KO_FLOOR_LIMIT", KO_FLOOR_LIMIT},   {"KS_MAX_BLUR", KS_MAX_BLUR},
             {"KS_MAX_SPREAD", KS_MAX_SPREAD},     {"KS_MAX_OFFSET", KS_MAX_OFFSET},
             {"KS_MIN_STACK", KS_MIN_STACK},       {"KS_MAX_STACK", KS_MAX_STACK},
             {"KS_OPACITY_MIN", KS_OPACITY_MIN},   {"KS_OPACITY_MAX", KS_OPACITY_MAX},
             {"KS_FALLOFF_MIN", KS_FALLOFF_MIN},   {"KS_FALLOFF_MAX", KS_FALLOFF_MAX},
         })
        ranges[name] = value;
    m.attr("ranges") = ranges;
    m.def("set_thread_count", &koSetThreadCount,
          "Threads a call may use (0 all cores); returns the previous.");
    m.def("bounds", &Bounds, "Content bounds of a mask as left, top, width, height.");
    m.def("extract_mask", &ExtractMask, "Object mask of an RGBA array.", py::arg("rgba"), py::arg("source"),
          py::arg("key") = py::make_tuple(255, 255, 255), py::arg("tolerance") = 24);
    m.def("composite", &Composite, "RGBA canvas of an image over its shadow.", py::arg("rgba"),
          py::arg("shadow"), py::arg("left"), py::arg("top"), py::arg("color"), py::arg("opacity"),
          py::arg("key_alpha") = py::none(), py::arg("key") = py::make_tuple(255, 255, 255));
    m.def("read_image", &ReadImage, "A picture file as an RGBA array (16-bit ones as they are, if told).",
          py::arg("path"), py::arg("max_pixels") = int64_t{100'000'000}, py::arg("keep_depth") = false);
    m.def("extract_mask16", &ExtractMask16, "Object mask of a 16-bit array.", py::arg("pixels"),
          py::arg("source"), py::arg("key") = py::make_tuple(255, 255, 255), py::arg("tolerance") = 24);
    m.def("composite16", &Composite16, "16-bit canvas of a 16-bit image over its shadow.", py::arg("pixels"),
          py::arg("shadow"), py::arg("left"), py::arg("top"), py::arg("color"), py::arg("opacity"),
          py::arg("key_alpha") = py::none(), py::arg("key") = py::make_tuple(255, 255, 255));
    m.def("encode_png", &EncodePng, "PNG bytes of a grey or RGBA array.");
    m.def("core_count", &koGetCoreCount, "The cores this process may run on, as the tool counts them.");
    m.def("item_key_params", &ItemKeyParams, "Checked item options' skip-existing parameters, as JSON.",
          py::arg("options"), py::arg("max_pixels") = int64_t{268435456});
    m.def("make_item", &MakeItemFile, "One item from an input file to an output file; its report as JSON.",
          py::arg("input"), py::arg("output"), py::arg("options"), py::arg("max_pixels") = int64_t{268435456},
          py::arg("threads") = 0, py::arg("progress") = py::none());
    m.def("make_picture", &MakePicture,
          "A finished picture from an H x W x C array; with its report as JSON.", py::arg("pixels"),
          py::arg("options"), py::arg("max_pixels") = int64_t{268435456});
    m.def("made_index_read", &MadeIndexRead,
          "The records of made outputs of a folder, and the notes on what was left out.", py::arg("folder"));
    m.def("made_index_record", &MadeIndexRecord,
          "Merges records of made outputs into a folder's index; the notes. OSError on failure.",
          py::arg("folder"), py::arg("records"), py::arg("wait_ms") = 30000);
#ifdef KOSHADOW_PY_COUNTERS
    m.def(
        "live_counts",
        []() {
            return py::make_tuple(buf32TestLiveBuffers(), buf32TestHeldLocks(), ko::plat::test::LiveBlocks(),
                                  ko::plat::test::HeldLocks());
        },
        "Live buffers, held buffer locks, live heap blocks and held heap locks.");
    m.def(
        "fail_nth_alloc",
        [](const std::string& kind, int32_t n) {
            if (kind == "heap")
                ko::plat::test::FailNthAlloc(n);
            else if (kind == "buffer")
                buf32TestFailNth(BUF32_OP_ALLOC, n);
            else
                throw py::value_error("kind is heap or buffer");
        },
        "Makes the nth heap block or buffer from now on fail; 0 disarms.");
#endif
}
