// The shipped library as a host sees it: loaded at run time (LoadLibrary and
// GetProcAddress on Windows, dlopen and dlsym elsewhere) with the shipped
// buffer service beside it, every export found under its plain name, called
// through cdecl pointers, with a stdcall progress callback, giving the same
// results as the copy linked into this program (whose buffer service is the
// test variant: its buffers are copied across).
#include <algorithm>
#include <functional>
#include <vector>

#include "ko_test.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using kotest::KoTest;

class Library {
  public:
    explicit Library(const char* path) {
#if defined(_WIN32)
        handle_ = ::LoadLibraryA(path);
#else
        handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    // The library stays loaded, as in a host: its process-wide tables live
    // until the process ends, and unloading would show them to the leak
    // checker as lost.
    ~Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const {
        return handle_ != nullptr;
    }

    template <typename Fn>
    Fn Find(const char* name) const {
        if (!handle_) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(handle_, name)));
#else
        return reinterpret_cast<Fn>(::dlsym(handle_, name));
#endif
    }

  private:
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

#if defined(_WIN32)
constexpr const char* kKoshadowLibrary = "koShadow.dll";
constexpr const char* kBufferLibrary = "ko32Base.dll";
#else
constexpr const char* kKoshadowLibrary = KOSHADOW_LIBRARY_PATH;
constexpr const char* kBufferLibrary = KO32BASE_LIBRARY_PATH;
#endif

// The shipped buffer service, which the loaded library uses.
class ShippedBuffers {
  public:
    explicit ShippedBuffers(const Library& lib)
        : alloc_(lib.Find<decltype(alloc_)>("buf32Alloc")),
          free_(lib.Find<decltype(free_)>("buf32Free")),
          info_(lib.Find<decltype(info_)>("buf32GetInfo")),
          lock_(lib.Find<decltype(lock_)>("buf32Lock")),
          unlock_(lib.Find<decltype(unlock_)>("buf32Unlock")) {}

    bool Found() const { return alloc_ && free_ && info_ && lock_ && unlock_; }

    // A shipped buffer with the pixels of a buffer of the linked service.
    HKOBUF CopyOf(HKOBUF linked) const {
        BUFINFO info;
        HKOBUF h = 0;
        uint8_t* p = nullptr;
        if (!buf32GetInfo(linked, &info) ||
            !alloc_(&h, info.nBitCount, info.nWidth, info.nHeight, 0, nullptr))
            return 0;
        const std::vector<uint8_t> pixels = kotest::Pixels(linked);
        if (lock_(h, BUF32_LOCK_WRITE, &p)) {
            std::copy(pixels.begin(), pixels.end(), p);
            unlock_(h);
        }
        return h;
    }

    std::vector<uint8_t> Pixels(HKOBUF h) const {
        BUFINFO info;
        uint8_t* p = nullptr;
        if (!info_(h, &info) || !lock_(h, BUF32_LOCK_READ, &p)) return {};
        std::vector<uint8_t> out(p, p + static_cast<size_t>(info.nWidth) * static_cast<size_t>(info.nHeight) *
                                            static_cast<size_t>(info.nBytesPerPixel));
        unlock_(h);
        return out;
    }

    void Free(HKOBUF h) const { free_(h); }

  private:
    int32_t(KO32BASE_CALL* alloc_)(HKOBUF*, int32_t, int32_t, int32_t, int32_t, const uint8_t*);
    int32_t(KO32BASE_CALL* free_)(HKOBUF);
    int32_t(KO32BASE_CALL* info_)(HKOBUF, BUFINFO*);
    int32_t(KO32BASE_CALL* lock_)(HKOBUF, int32_t, uint8_t**);
    int32_t(KO32BASE_CALL* unlock_)(HKOBUF);
};

using CreateShadowFn = int32_t(KOSHADOW_CALL*)(HKOBUF, const SHADOWPARAM*, HKOBUF*, SHADOWPOS*, int32_t,
                                               int32_t, const PROGRESSINFO*);
using CreateFloorShadowFn = int32_t(KOSHADOW_CALL*)(HKOBUF, const SHADOWPARAM*, HKOBUF*, SHADOWPOS*, int32_t,
                                                    int32_t, int32_t, const PROGRESSINFO*);
using FloorRectFn = int32_t(KOSHADOW_CALL*)(const SHADOWPARAM*, int32_t, int32_t, RECT*, int32_t);
using FloorResultFn = int32_t(KOSHADOW_CALL*)(const SHADOWPARAM*, HKOBUF, SHADOWPOS*, int32_t);
using RealBufWHOffsetFn = int32_t(KOSHADOW_CALL*)(HKOBUF, int32_t*, int32_t*, int32_t*, int32_t*);

class DllHost : public KoTest {
  protected:
    Library lib_{kKoshadowLibrary};
    Library bufferLib_{kBufferLibrary};
    ShippedBuffers shipped_{bufferLib_};
};

TEST_F(DllHost, EveryExportIsFoundUnderItsPlainName) {
    ASSERT_TRUE(lib_.Loaded());
    std::vector<const char*> names = {"GetFloorShadowRect",         "koGetFloorShadowResult",
                                      "koGetFloorShadowResultRect", "koGetRealBuf",
                                      "koGetRealBufWHOffset",       "koGetRealBufRect"};
    names.insert(names.end(),
                 {"koCreateShadow", "koCreateFloorShadow", "koSetThreadCount", "koReleaseThreadCache"});
    for (const char* name : names) EXPECT_NE(lib_.Find<void*>(name), nullptr) << name;
    // The shipped buffer service has no test hooks.
    ASSERT_TRUE(bufferLib_.Loaded());
    EXPECT_TRUE(shipped_.Found());
    EXPECT_EQ(bufferLib_.Find<void*>("buf32TestReset"), nullptr);
    EXPECT_EQ(bufferLib_.Find<void*>("buf32TestFailNth"), nullptr);
}

// An ellipse with a soft rim, off centre.
HKOBUF Blob() {
    return kotest::MakeMask(23, 17, [](int32_t x, int32_t y) {
        const int32_t dx = 2 * x - 25, dy = 2 * y - 15;
        const int32_t d = dx * dx * 100 + dy * dy * 196;
        return uint8_t(d <= 19600 ? (d > 15000 ? 130 : 255) : 0);
    });
}

// Runs one creation through the loaded library and through the linked copy,
// with progress on both, and compares everything that comes back.
using Creation = std::function<int32_t(HKOBUF*, SHADOWPOS*, const PROGRESSINFO*)>;
void ExpectSameAsLinked(const ShippedBuffers& shipped, const Creation& viaLibrary,
                        const Creation& viaLinked) {
    kotest::ProgressLog logLib, logLinked;
    const PROGRESSINFO infoLib = logLib.Info(10, 90), infoLinked = logLinked.Info(10, 90);
    HKOBUF hLib = 0, hLinked = 0;
    SHADOWPOS posLib{}, posLinked{};
    ASSERT_TRUE(viaLibrary(&hLib, &posLib, &infoLib));
    ASSERT_TRUE(viaLinked(&hLinked, &posLinked, &infoLinked));
    EXPECT_EQ(posLib.nLeft, posLinked.nLeft);
    EXPECT_EQ(posLib.nTop, posLinked.nTop);
    EXPECT_EQ(posLib.nWidth, posLinked.nWidth);
    EXPECT_EQ(posLib.nHeight, posLinked.nHeight);
    EXPECT_EQ(shipped.Pixels(hLib), kotest::Pixels(hLinked));
    EXPECT_FALSE(logLib.calls.empty());
    EXPECT_EQ(logLib.calls, logLinked.calls);
    shipped.Free(hLib);
    buf32Free(hLinked);
}

// On 32-bit Windows a callback called with the wrong convention unbalances
// the stack at every call; many calls of both engines make that show.
TEST_F(DllHost, CreationWithAStdcallCallbackMatchesTheLinkedCopy) {
    ASSERT_TRUE(lib_.Loaded());
    const auto create = lib_.Find<CreateShadowFn>("koCreateShadow");
    const auto createFloor = lib_.Find<CreateFloorShadowFn>("koCreateFloorShadow");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(createFloor, nullptr);
    ASSERT_TRUE(shipped_.Found());
    const HKOBUF hMask = Blob(), hShippedMask = shipped_.CopyOf(hMask);
    for (int32_t softBlur : {0, 1}) {
        const SHADOWPARAM drop{24, ST_LEFT_DOWN, 6, 4, 130, 9};
        ExpectSameAsLinked(shipped_, Creation([&](HKOBUF* ph, SHADOWPOS* pp, const PROGRESSINFO* pi) {
                               return create(hShippedMask, &drop, ph, pp, 1, softBlur, pi);
                           }),
                           Creation([&](HKOBUF* ph, SHADOWPOS* pp, const PROGRESSINFO* pi) {
                               return koCreateShadow(hMask, &drop, ph, pp, 1, softBlur, pi);
                           }));
        const SHADOWPARAM floor{24, ST_FLOOR_MIRROR, 30, 40, 120, 5};
        ExpectSameAsLinked(shipped_, Creation([&](HKOBUF* ph, SHADOWPOS* pp, const PROGRESSINFO* pi) {
                               return createFloor(hShippedMask, &floor, ph, pp, 0, softBlur, 150, pi);
                           }),
                           Creation([&](HKOBUF* ph, SHADOWPOS* pp, const PROGRESSINFO* pi) {
                               return koCreateFloorShadow(hMask, &floor, ph, pp, 0, softBlur, 150, pi);
                           }));
    }
    shipped_.Free(hShippedMask);
    buf32Free(hMask);
}

TEST_F(DllHost, GeometryAndContentBoundsMatchTheLinkedCopy) {
    ASSERT_TRUE(lib_.Loaded());
    const auto floorRect = lib_.Find<FloorRectFn>("GetFloorShadowRect");
    const auto floorResult = lib_.Find<FloorResultFn>("koGetFloorShadowResult");
    const auto whOffset = lib_.Find<RealBufWHOffsetFn>("koGetRealBufWHOffset");
    ASSERT_NE(floorRect, nullptr);
    ASSERT_NE(floorResult, nullptr);
    ASSERT_NE(whOffset, nullptr);
    ASSERT_TRUE(shipped_.Found());
    const HKOBUF hMask = Blob(), hShippedMask = shipped_.CopyOf(hMask);
    const SHADOWPARAM p{24, ST_FLOOR, 45, 20, 80, 12};

    RECT a{}, b{};
    ASSERT_TRUE(floorRect(&p, 31, 47, &a, 100));
    ASSERT_TRUE(GetFloorShadowRect(&p, 31, 47, &b, 100));
    EXPECT_EQ(std::vector<int32_t>({a.left, a.top, a.right, a.bottom}),
              std::vector<int32_t>({b.left, b.top, b.right, b.bottom}));

    SHADOWPOS pa{}, pb{};
    ASSERT_TRUE(floorResult(&p, hShippedMask, &pa, 100));
    ASSERT_TRUE(koGetFloorShadowResult(&p, hMask, &pb, 100));
    EXPECT_EQ(std::vector<int32_t>({pa.nLeft, pa.nTop, pa.nWidth, pa.nHeight}),
              std::vector<int32_t>({pb.nLeft, pb.nTop, pb.nWidth, pb.nHeight}));

    std::vector<int32_t> ba(4), bb(4);
    ASSERT_TRUE(whOffset(hShippedMask, &ba[0], &ba[1], &ba[2], &ba[3]));
    ASSERT_TRUE(koGetRealBufWHOffset(hMask, &bb[0], &bb[1], &bb[2], &bb[3]));
    EXPECT_EQ(ba, bb);
    shipped_.Free(hShippedMask);
    buf32Free(hMask);
}

}  // namespace
