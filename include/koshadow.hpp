/**
 * @file koshadow.hpp
 * @brief C++17 over the C interface: owners for buffer and result handles,
 * failures as exceptions that carry their report, spans for masks, and
 * progress and cancel as a callable.
 *
 * Header-only; it calls the exports of koshadow.h, koshadow_style.h,
 * koshadow_looks.h, koshadow_threads.h, ko32base.h and ko32comm.h and adds
 * no behaviour of its own: every function makes exactly the C call it
 * names, with the same bytes, placements and reports.
 *
 * @code
 *   koshadow::buffer mask = koshadow::buffer::from_pixels(8, w, h, pixels);
 *   SHADOWPARAM p = {sizeof p, ST_RIGHT_DOWN, 10, 5, 100, 4};
 *   koshadow::shadow s = koshadow::create_shadow(mask, p);   // throws koshadow::error
 *   draw(s.mask.lock().pixels(), s.pos);                     // freed when s goes
 * @endcode
 *
 * Ownership: a koshadow::buffer owns its handle and frees it with buf32Free
 * when it goes; every path of every function here, thrown or not, frees what
 * it took. Threads: as the C interface (an object is used by one thread at a
 * time); a failure's reports are read from the calling thread's error
 * service, which is where the library makes them.
 */
#ifndef KOSHADOW_HPP
#define KOSHADOW_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
#include <span>
#endif

#include "ko32base.h"
#include "ko32comm.h"
#include "koshadow.h"
#include "koshadow_looks.h"
#include "koshadow_style.h"
#include "koshadow_threads.h"

/** @brief The C++ layer over the koShadow C interface. */
namespace koshadow {

#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
/** @brief A view of contiguous elements: std::span from C++20 on. */
template <class T>
using span = std::span<T>;
#else
/** @brief A view of contiguous elements, as std::span gives from C++20 on. */
template <class T>
class span {
  public:
    /** @brief An empty view. */
    constexpr span() noexcept = default;
    /** @brief A view of @p size elements at @p data (not owned).
     * @param data The first element.
     * @param size The number of elements. */
    constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    /** @brief A view of a whole array.
     * @param a The array. */
    template <std::size_t N>
    constexpr span(T (&a)[N]) noexcept : data_(a), size_(N) {}
    /** @brief A view of a whole container with data() and size().
     * @param c The container; it must outlive the view. */
    template <class C, class = decltype(std::declval<C&>().data())>
    constexpr span(C&& c) noexcept : data_(c.data()), size_(c.size()) {}
    /** @return The first element. */
    constexpr T* data() const noexcept { return data_; }
    /** @return The number of elements. */
    constexpr std::size_t size() const noexcept { return size_; }
    /** @return Whether the view is empty. */
    constexpr bool empty() const noexcept { return size_ == 0; }
    /** @param i An index below size(); unchecked.
     * @return Element @p i. */
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
    /** @return The first element, for iteration. */
    constexpr T* begin() const noexcept { return data_; }
    /** @return One past the last element, for iteration. */
    constexpr T* end() const noexcept { return data_ + size_; }

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

/** @brief One report of the error service: (0, code, 1, 2001, group, site). */
struct report {
    int32_t code;  /**< ERR_FAIL, ERR_PARAM, ERR_CANCELLED or a service code */
    int32_t group; /**< the room of the library that made it (docs/errors.md) */
    int32_t site;  /**< the place in that room */
};

/**
 * @brief A failed call: the C function returned 0.
 *
 * Carries the reports the call made on the calling thread, oldest first.
 * Some failures make no report by design (see koshadow.h); then reports()
 * is empty and code(), group() and site() are 0.
 */
class error : public std::runtime_error {
  public:
    /** @brief A failure of @p function with the reports it made.
     * @param function The C function that failed (a literal).
     * @param reports Its reports, oldest first. */
    error(const char* function, std::vector<report> reports)
        : std::runtime_error(describe(function, reports)),
          function_(function),
          reports_(std::move(reports)) {}
    /** @return The C function that failed. */
    const char* function() const noexcept { return function_; }
    /** @return The reports of the call, oldest first; may be empty. */
    const std::vector<report>& reports() const noexcept { return reports_; }
    /** @return The code of the first report, or 0. */
    int32_t code() const noexcept { return reports_.empty() ? 0 : reports_.front().code; }
    /** @return The group of the first report, or 0. */
    int32_t group() const noexcept { return reports_.empty() ? 0 : reports_.front().group; }
    /** @return The site of the first report, or 0. */
    int32_t site() const noexcept { return reports_.empty() ? 0 : reports_.front().site; }
    /** @return Whether the failure is a cancel (Esc or the progress callable). */
    bool cancelled() const noexcept { return code() == ERR_CANCELLED; }

  private:
    static std::string describe(const char* function, const std::vector<report>& reports) {
        std::string s = std::string(function) + " failed";
        if (reports.empty()) return s + " without a report";
        return s + " (code " + std::to_string(reports.front().code) + ", group " +
               std::to_string(reports.front().group) + ", site " + std::to_string(reports.front().site) + ")";
    }
    const char* function_;
    std::vector<report> reports_;
};

/** @cond internal */
namespace detail {
// The calling thread's report count before a call, and after a failure the
// reports made since then.
inline int32_t report_mark() noexcept {
    return c32GetDLLErrCount();
}
inline std::vector<report> reports_since(int32_t mark) {
    std::vector<report> out;
    const int32_t count = c32GetDLLErrCount();
    // The service keeps its latest C32_ERR_KEEP reports: a call that made
    // more shows those it kept.
    for (int32_t i = mark < count ? mark : count; i < count; ++i) {
        int32_t r[6] = {0, 0, 0, 0, 0, 0};
        if (c32GetDLLErrInfo(i, r)) out.push_back(report{r[1], r[4], r[5]});
    }
    return out;
}
[[noreturn]] inline void fail(const char* function, int32_t mark) {
    throw error(function, reports_since(mark));
}
}  // namespace detail
/** @endcond */

class buffer;

/**
 * @brief A lock on a buffer's pixels, released when it goes.
 *
 * Made by buffer::lock(); the pixels lie row after row without gaps.
 */
class pixel_lock {
  public:
    pixel_lock(const pixel_lock&) = delete;
    pixel_lock& operator=(const pixel_lock&) = delete;
    /** @brief Takes the lock over from @p other.
     * @param other Holds no lock afterwards. */
    pixel_lock(pixel_lock&& other) noexcept
        : h_(std::exchange(other.h_, 0)), bits_(other.bits_), row_(other.row_), height_(other.height_) {}
    /** @brief Ends the lock (buf32Unlock). */
    ~pixel_lock() {
        if (h_) buf32Unlock(h_);
    }
    /** @return Every pixel byte, row after row. */
    span<uint8_t> pixels() const noexcept { return span<uint8_t>(bits_, row_ * height_); }
    /** @param y A row, 0 <= y < height; unchecked.
     * @return The bytes of row @p y. */
    span<uint8_t> row(int32_t y) const noexcept {
        return span<uint8_t>(bits_ + static_cast<std::size_t>(y) * row_, row_);
    }

  private:
    friend class buffer;
    pixel_lock(HKOBUF h, uint8_t* bits, std::size_t row, std::size_t height) noexcept
        : h_(h), bits_(bits), row_(row), height_(height) {}
    HKOBUF h_;
    uint8_t* bits_;
    std::size_t row_;
    std::size_t height_;
};

/**
 * @brief The owner of one buffer handle of the buffer service.
 *
 * Frees its buffer with buf32Free when it goes, when reset() or when
 * assigned; moves, never copies (dup() makes a copy of the pixels).
 */
class buffer {
  public:
    /** @brief Owns no buffer. */
    buffer() noexcept = default;
    /** @brief Takes ownership of a handle.
     * @param h The handle, or 0 for none. */
    explicit buffer(HKOBUF h) noexcept : h_(h) {}
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;
    /** @brief Takes the buffer over from @p other.
     * @param other Holds no buffer afterwards. */
    buffer(buffer&& other) noexcept : h_(std::exchange(other.h_, 0)) {}
    /** @brief Frees the buffer held, then takes over @p other's.
     * @param other Holds no buffer afterwards.
     * @return This owner. */
    buffer& operator=(buffer&& other) noexcept {
        if (this != &other) reset(std::exchange(other.h_, 0));
        return *this;
    }
    /** @brief Frees the buffer held. */
    ~buffer() { reset(); }

    /**
     * @brief A new buffer (buf32Alloc).
     * @param bits 8, 24 or 32.
     * @param width,height Pixels, at least 1.
     * @param fill 3 bytes every pixel is set to, or nullptr (pixels unset).
     * @param kind Handed back by info().
     * @return The owner of the new buffer. Throws koshadow::error.
     */
    static buffer alloc(int32_t bits, int32_t width, int32_t height, const uint8_t* fill = nullptr,
                        int32_t kind = 0) {
        const int32_t mark = detail::report_mark();
        HKOBUF h = 0;
        if (!buf32Alloc(&h, bits, width, height, kind, fill)) detail::fail("buf32Alloc", mark);
        return buffer(h);
    }

    /**
     * @brief A new buffer holding a copy of @p pixels (row after row).
     * @param bits 8, 24 or 32.
     * @param width,height Pixels, at least 1.
     * @param pixels width * height * bits / 8 bytes.
     * @return The owner of the new buffer. Throws koshadow::error, also when
     *         @p pixels does not hold width * height * bits / 8 bytes.
     */
    static buffer from_pixels(int32_t bits, int32_t width, int32_t height, span<const uint8_t> pixels) {
        buffer b = alloc(bits, width, height);
        pixel_lock l = b.lock(BUF32_LOCK_WRITE);
        span<uint8_t> dst = l.pixels();
        if (pixels.size() != dst.size()) throw std::invalid_argument("koshadow::buffer: pixel count differs");
        for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = pixels[i];
        return b;
    }

    /** @return The handle held (still owned), or 0. */
    HKOBUF get() const noexcept { return h_; }
    /** @brief Gives up ownership and holds none.
     * @return The handle, which the caller now frees. */
    HKOBUF release() noexcept { return std::exchange(h_, 0); }
    /** @brief Frees the buffer held and takes ownership of @p h.
     * @param h The handle, or 0 for none. */
    void reset(HKOBUF h = 0) noexcept {
        const HKOBUF old = std::exchange(h_, h);
        if (old) buf32Free(old);
    }
    /** @return Whether a buffer is held. */
    explicit operator bool() const noexcept { return h_ != 0; }

    /** @return The buffer's description (buf32GetInfo). Throws koshadow::error. */
    BUFINFO info() const {
        const int32_t mark = detail::report_mark();
        BUFINFO i;
        if (!buf32GetInfo(h_, &i)) detail::fail("buf32GetInfo", mark);
        return i;
    }
    /** @return A copy of the buffer (buf32DupBuf), owned by the caller. Throws
     *         koshadow::error. */
    buffer dup() const {
        const int32_t mark = detail::report_mark();
        HKOBUF h = 0;
        if (!buf32DupBuf(h_, &h)) detail::fail("buf32DupBuf", mark);
        return buffer(h);
    }
    /**
     * @brief Locks the pixels (buf32Lock) until the returned lock goes.
     * @param mode One of BUF32_LOCK_*.
     * @return The lock, which gives the pixels. Throws koshadow::error.
     */
    pixel_lock lock(int32_t mode = BUF32_LOCK_READ) const {
        const BUFINFO i = info();
        const int32_t mark = detail::report_mark();
        uint8_t* bits = nullptr;
        if (!buf32Lock(h_, mode, &bits)) detail::fail("buf32Lock", mark);
        return pixel_lock(h_, bits, static_cast<std::size_t>(i.nRowBytes),
                          static_cast<std::size_t>(i.nHeight));
    }

  private:
    HKOBUF h_ = 0;
};

/** @brief A made shadow: its mask (owned) and where it goes. */
struct shadow {
    buffer mask;   /**< the 8-bit shadow mask (32-bit canvas for style_stack) */
    SHADOWPOS pos; /**< where its top-left pixel goes in the source's frame */
};

/**
 * @brief The progress callable: called with (code, value) as PROGRESSPROC
 * is; returning false cancels where the C interface lets a 0 cancel.
 *
 * An exception thrown by it is held, the call is cancelled, and the
 * exception is thrown again once the C call has returned and freed its work.
 */
using progress_fn = std::function<bool(int32_t code, int32_t value)>;

/** @brief How a call reports progress: the PROGRESSINFO fields, with a callable. */
struct progress {
    progress_fn callback;   /**< may be empty: no callback */
    bool check_esc = false; /**< a pressed Esc cancels */
    int32_t start = 0;      /**< percent at the start of the operation */
    int32_t end = 100;      /**< percent at its end */
};

/** @cond internal */
namespace detail {
// The PROGRESSINFO of a call, with the callable behind a trampoline; holds
// what the callable throws until the C call is back.
class progress_bridge {
  public:
    explicit progress_bridge(const progress* p) noexcept : p_(p) {
        if (p_)
            info_ = PROGRESSINFO{p_->check_esc ? 1 : 0, p_->callback ? &trampoline : nullptr,
                                 reinterpret_cast<intptr_t>(this), p_->start, p_->end};
    }
    progress_bridge(const progress_bridge&) = delete;
    progress_bridge& operator=(const progress_bridge&) = delete;
    const PROGRESSINFO* info() const noexcept { return p_ ? &info_ : nullptr; }
    // After the C call: throws what the callable threw, if anything.
    void rethrow() const {
        if (thrown_) std::rethrow_exception(thrown_);
    }

  private:
    static int32_t KOSHADOW_CALLBACK trampoline(int32_t code, int32_t value, int32_t, intptr_t lParam) {
        auto* self = reinterpret_cast<progress_bridge*>(lParam);
        if (self->thrown_) return 0;
        try {
            return self->p_->callback(code, value) ? 1 : 0;
        } catch (...) {
            self->thrown_ = std::current_exception();
            return 0;
        }
    }
    const progress* p_;
    PROGRESSINFO info_{};
    std::exception_ptr thrown_;
};

// Runs a creating call: on success the result's owner, on failure the
// callable's exception or a koshadow::error.
template <class Call>
shadow make(const char* function, const progress* p, Call call) {
    progress_bridge bridge(p);
    const int32_t mark = report_mark();
    HKOBUF h = 0;
    SHADOWPOS pos{};
    const int32_t ok = call(&h, &pos, bridge.info());
    buffer owned(ok ? h : 0);
    bridge.rethrow();
    if (!ok) fail(function, mark);
    return shadow{std::move(owned), pos};
}
}  // namespace detail
/** @endcond */

/**
 * @brief A shadow of any type (koCreateShadow).
 * @param src The 8-bit object mask (only read).
 * @param param The shadow's parameters.
 * @param harden Reduce the silhouette to 0 and 255 first.
 * @param soft_blur The engine (1: soft; 0: pyramid; see koCreateShadow).
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow create_shadow(const buffer& src, const SHADOWPARAM& param, bool harden = false,
                            int32_t soft_blur = 1, const progress* p = nullptr) {
    return detail::make("koCreateShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koCreateShadow(src.get(), &param, h, pos, harden ? 1 : 0, soft_blur, pi);
    });
}

/**
 * @brief A floor shadow with the host's floor limit (koCreateFloorShadow).
 * @param src The 8-bit object mask (only read).
 * @param param The shadow's parameters (a floor type).
 * @param floor_limit The largest nY accepted, at least 1.
 * @param harden Reduce the silhouette to 0 and 255 first.
 * @param soft_blur The engine and sampling (see koCreateShadow).
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow create_floor_shadow(const buffer& src, const SHADOWPARAM& param, int32_t floor_limit,
                                  bool harden = false, int32_t soft_blur = 1, const progress* p = nullptr) {
    return detail::make("koCreateFloorShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koCreateFloorShadow(src.get(), &param, h, pos, harden ? 1 : 0, soft_blur, floor_limit, pi);
    });
}

/**
 * @brief A shadow of any type softened by one amount across and another
 * down (koCreateShadowXY).
 * @param src The 8-bit object mask (only read).
 * @param param The shadow's parameters; its nSoftness is not read.
 * @param softness The softness across and down.
 * @param floor_limit The largest nY of the floor types, at least 1.
 * @param harden Reduce the silhouette to 0 and 255 first.
 * @param soft_blur The engine (1: soft; 0: pyramid).
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow create_shadow_xy(const buffer& src, const SHADOWPARAM& param, const SOFTNESSXY& softness,
                               int32_t floor_limit = KO_FLOOR_LIMIT, bool harden = false,
                               int32_t soft_blur = 1, const progress* p = nullptr) {
    return detail::make("koCreateShadowXY", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koCreateShadowXY(src.get(), &param, &softness, h, pos, harden ? 1 : 0, soft_blur, floor_limit,
                                pi);
    });
}

/**
 * @brief The placement koCreateFloorShadow will give (koGetFloorShadowResult).
 * @param param The shadow's parameters (a floor type).
 * @param mask The 8-bit object mask (only read).
 * @param floor_limit The largest nY accepted, at least 1.
 * @return The placement. Throws koshadow::error.
 */
inline SHADOWPOS floor_shadow_result(const SHADOWPARAM& param, const buffer& mask, int32_t floor_limit) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koGetFloorShadowResult(&param, mask.get(), &pos, floor_limit))
        detail::fail("koGetFloorShadowResult", mark);
    return pos;
}

/**
 * @brief The placement koCreateShadow will give, before making it (koPredictShadow).
 * @param param The shadow's parameters.
 * @param width,height The source's size.
 * @param floor_limit The largest nY accepted for the floor types.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_shadow(const SHADOWPARAM& param, int32_t width, int32_t height,
                                int32_t floor_limit = KO_FLOOR_LIMIT) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictShadow(&param, width, height, floor_limit, &pos)) detail::fail("koPredictShadow", mark);
    return pos;
}

/**
 * @brief The placement koCreateShadowXY will give, before making it (koPredictShadowXY).
 * @param param The shadow's parameters; its nSoftness is not read.
 * @param softness The softness across and down.
 * @param width,height The source's size.
 * @param floor_limit The largest nY accepted for the floor types.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_shadow_xy(const SHADOWPARAM& param, const SOFTNESSXY& softness, int32_t width,
                                   int32_t height, int32_t floor_limit = KO_FLOOR_LIMIT) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictShadowXY(&param, &softness, width, height, floor_limit, &pos))
        detail::fail("koPredictShadowXY", mark);
    return pos;
}

/** @return The version of the library that runs, as KOSHADOW_VERSION is (koGetVersion). */
inline int32_t library_version() noexcept {
    return koGetVersion();
}

/**
 * @brief One styled shadow (koStyleShadow).
 * @param src The 8-bit object mask (only read).
 * @param style The shadow.
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow style_shadow(const buffer& src, const STYLESHADOW& style, const progress* p = nullptr) {
    return detail::make("koStyleShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koStyleShadow(src.get(), &style, h, pos, pi);
    });
}

/**
 * @brief Stacked shadows on one 32-bit canvas (koStyleStack).
 * @param mask The 8-bit object mask.
 * @param object The object's colours (24 or 32 bits), or an empty buffer.
 * @param shadows 1..KS_MAX_STACK shadows, the first on top.
 * @param flags KSF_DITHER or 0.
 * @param p Progress and cancel, or nullptr.
 * @return The canvas and its place. Throws koshadow::error, or what the
 *         callable threw.
 */
inline shadow style_stack(const buffer& mask, const buffer& object, span<const STYLESHADOW> shadows,
                          int32_t flags = 0, const progress* p = nullptr) {
    return detail::make("koStyleStack", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koStyleStack(mask.get(), object.get(), shadows.data(), static_cast<int32_t>(shadows.size()),
                            flags, h, pos, pi);
    });
}

/**
 * @brief A contact-hardening floor shadow (koStyleContactShadow).
 * @param src The 8-bit object mask (only read).
 * @param floor The floor geometry.
 * @param contact The grading.
 * @param floor_limit The largest nY accepted, at least 1.
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow style_contact_shadow(const buffer& src, const SHADOWPARAM& floor, const CONTACTSTYLE& contact,
                                   int32_t floor_limit, const progress* p = nullptr) {
    return detail::make("koStyleContactShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koStyleContactShadow(src.get(), &floor, &contact, floor_limit, h, pos, pi);
    });
}

/**
 * @brief A long shadow (koLongShadow).
 * @param src The 8-bit object mask (only read).
 * @param look The long shadow.
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow long_shadow(const buffer& src, const LONGSHADOW& look, const progress* p = nullptr) {
    return detail::make("koLongShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koLongShadow(src.get(), &look, h, pos, pi);
    });
}

/**
 * @brief A long shadow blurred along its direction (koLongShadowBlurred).
 * @param src The 8-bit object mask (only read).
 * @param look The blurred long shadow.
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow long_shadow(const buffer& src, const LONGSHADOWBLUR& look, const progress* p = nullptr) {
    return detail::make("koLongShadowBlurred", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koLongShadowBlurred(src.get(), &look, h, pos, pi);
    });
}

/**
 * @brief A reflection of a 32-bit object (koReflection).
 * @param object The 32-bit object (only read).
 * @param look The reflection.
 * @param p Progress and cancel, or nullptr.
 * @return The 32-bit canvas and its place. Throws koshadow::error, or what
 *         the callable threw.
 */
inline shadow reflection(const buffer& object, const REFLECTION& look, const progress* p = nullptr) {
    return detail::make("koReflection", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koReflection(object.get(), &look, h, pos, pi);
    });
}

/**
 * @brief The floor shadow of stated lights (koLightShadow).
 * @param src The 8-bit object mask (only read).
 * @param lights The lights and the camera.
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow light_shadow(const buffer& src, const LIGHTSHADOW& lights, const progress* p = nullptr) {
    return detail::make("koLightShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koLightShadow(src.get(), &lights, h, pos, pi);
    });
}

/**
 * @brief The shadow kept from a product photograph (koKeptShadow).
 * @param photo The photograph, 24 or 32 bits (only read).
 * @param object The object's 8-bit coverage (only read).
 * @param kept The backdrop's key and the limits.
 * @param p Progress and cancel, or nullptr.
 * @return The shadow. Throws koshadow::error, or what the callable threw.
 */
inline shadow kept_shadow(const buffer& photo, const buffer& object, const KEPTSHADOW& kept,
                          const progress* p = nullptr) {
    return detail::make("koKeptShadow", p, [&](HKOBUF* h, SHADOWPOS* pos, const PROGRESSINFO* pi) {
        return koKeptShadow(photo.get(), object.get(), &kept, h, pos, pi);
    });
}

/**
 * @brief The placement koLongShadow will give, before making it (koPredictLongShadow).
 * @param look The long shadow.
 * @param width,height The mask's size.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_long_shadow(const LONGSHADOW& look, int32_t width, int32_t height) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictLongShadow(&look, width, height, &pos)) detail::fail("koPredictLongShadow", mark);
    return pos;
}

/**
 * @brief The placement koLongShadowBlurred will give, before making it
 * (koPredictLongShadowBlurred).
 * @param look The blurred long shadow.
 * @param width,height The mask's size.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_long_shadow(const LONGSHADOWBLUR& look, int32_t width, int32_t height) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictLongShadowBlurred(&look, width, height, &pos))
        detail::fail("koPredictLongShadowBlurred", mark);
    return pos;
}

/**
 * @brief The placement koReflection will give, before making it (koPredictReflection).
 * @param look The reflection.
 * @param width,height The object's size.
 * @param content The object's pixels with any alpha, right and bottom
 *        exclusive, or nullptr when its last row has some.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_reflection(const REFLECTION& look, int32_t width, int32_t height,
                                    const RECT* content = nullptr) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictReflection(&look, width, height, content, &pos)) detail::fail("koPredictReflection", mark);
    return pos;
}

/**
 * @brief The placement koLightShadow will give, before making it (koPredictLightShadow).
 * @param lights The lights and the camera.
 * @param width,height The mask's size.
 * @param content The mask's content, right and bottom exclusive, or nullptr
 *        for the whole mask.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_light_shadow(const LIGHTSHADOW& lights, int32_t width, int32_t height,
                                      const RECT* content = nullptr) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictLightShadow(&lights, width, height, content, &pos))
        detail::fail("koPredictLightShadow", mark);
    return pos;
}

/**
 * @brief The placement koKeptShadow will give, before making it (koPredictKeptShadow).
 * @param kept The backdrop's key and the limits.
 * @param width,height The photograph's size.
 * @return The placement. Throws koshadow::error (without a report).
 */
inline SHADOWPOS predict_kept_shadow(const KEPTSHADOW& kept, int32_t width, int32_t height) {
    const int32_t mark = detail::report_mark();
    SHADOWPOS pos{};
    if (!koPredictKeptShadow(&kept, width, height, &pos)) detail::fail("koPredictKeptShadow", mark);
    return pos;
}

/** @brief The content of a mask: the smallest rectangle holding every non-zero pixel. */
struct content {
    int32_t left;   /**< its left column */
    int32_t top;    /**< its top row */
    int32_t width;  /**< its width */
    int32_t height; /**< its height */
};

/**
 * @brief The content's place and size (koGetRealBufWHOffset).
 * @param mask The 8-bit mask (only read).
 * @return The content. Throws koshadow::error.
 */
inline content content_bounds(const buffer& mask) {
    const int32_t mark = detail::report_mark();
    content c{};
    if (!koGetRealBufWHOffset(mask.get(), &c.width, &c.height, &c.left, &c.top))
        detail::fail("koGetRealBufWHOffset", mark);
    return c;
}

/**
 * @brief Sets the threads a call uses (koSetThreadCount).
 * @param threads 0 (as many as pay), a count, or negative to only read.
 * @return The setting before.
 */
inline int32_t set_thread_count(int32_t threads) noexcept {
    return koSetThreadCount(threads);
}

/** @brief Gives back the calling thread's scratch memory (koReleaseThreadCache). */
inline void release_thread_cache() noexcept {
    koReleaseThreadCache();
}

}  // namespace koshadow

#endif /* KOSHADOW_HPP */
