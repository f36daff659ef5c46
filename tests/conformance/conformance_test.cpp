// Same bytes on every build: seeded random masks and parameters go through
// the exports, and everything that comes back (results, placements, pixels,
// progress calls and error reports) is folded into one checksum per group.
// The checksums recorded in expected_checksums.txt must match on Linux and on
// both Windows builds. Beside each group's checksum the file keeps a short
// digest of every case, so that a group that changes names the first case
// that differs, with its parameters.
//
// To record new checksums after an intended change of results, run the
// program with KOSHADOW_WRITE_CHECKSUMS set to the file to write; it prints
// the cases whose values changed, and keeps the groups that did not run:
//
//   KOSHADOW_WRITE_CHECKSUMS=tests/conformance/expected_checksums.txt
//   build/tests/conformance/test_conformance  (with that variable set)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ko_test.h"

namespace {

using kotest::KoTest;

struct Expected {
    const char* group;
    uint64_t sum;
};
const Expected kExpected[] = {
#include "expected_checksums.inc"
    {nullptr, 0},
};

// The recorded case digests, a run of them from case `first` on.
struct ExpectedCases {
    const char* group;
    size_t first;
    const char* digests;  // hex, separated by spaces
};
const ExpectedCases kExpectedCases[] = {
#include "expected_cases.inc"
    {nullptr, 0, nullptr},
};

using Digests = std::vector<uint32_t>;

struct Recorded {
    uint64_t sum = 0;
    Digests cases;
};

std::map<std::string, Recorded> ReadRecorded() {
    std::map<std::string, Recorded> out;
    for (const Expected* e = kExpected; e->group; ++e) out[e->group].sum = e->sum;
    for (const ExpectedCases* e = kExpectedCases; e->group; ++e) {
        Digests& d = out[e->group].cases;
        std::istringstream in(e->digests);
        size_t i = e->first;
        for (std::string hex; in >> hex; ++i) {
            if (d.size() <= i) d.resize(i + 1);
            d[i] = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        }
    }
    return out;
}

const std::map<std::string, Recorded>& RecordedGroups() {
    static const std::map<std::string, Recorded> groups = ReadRecorded();
    return groups;
}

// Checksums of this run, written out at the end when asked to; groups that
// did not run keep what was recorded.
std::map<std::string, Recorded>& Computed() {
    static std::map<std::string, Recorded> groups;
    return groups;
}

class ChecksumWriter : public ::testing::Environment {
  public:
    void TearDown() override {
        const char* path = std::getenv("KOSHADOW_WRITE_CHECKSUMS");
        if (!path || !*path || Computed().empty()) return;
        std::map<std::string, Recorded> all = RecordedGroups();
        for (const auto& [group, r] : Computed()) all[group] = r;
        std::FILE* f = std::fopen(path, "w");
        if (!f) {
            ADD_FAILURE() << "cannot write " << path;
            return;
        }
        std::fprintf(f, "# group checksum (FNV-1a 64 of everything the group's cases return)\n");
        for (const auto& [group, r] : all)
            std::fprintf(f, "%s %016llx\n", group.c_str(), static_cast<unsigned long long>(r.sum));
        std::fprintf(f,
                     "# case digests: case, group, index of the line's first case, then one digest a case\n");
        constexpr size_t kPerLine = 16;
        for (const auto& [group, r] : all) {
            for (size_t i = 0; i < r.cases.size(); ++i) {
                if (i % kPerLine == 0) std::fprintf(f, "case %s %zu", group.c_str(), i);
                std::fprintf(f, " %08lx", static_cast<unsigned long>(r.cases[i]));
                if (i % kPerLine == kPerLine - 1 || i + 1 == r.cases.size()) std::fprintf(f, "\n");
            }
        }
        std::fclose(f);
        std::printf("wrote %zu checksums (%zu of them from this run) to %s\n", all.size(), Computed().size(),
                    path);
    }
};
const auto* const kWriter = ::testing::AddGlobalTestEnvironment(new ChecksumWriter);

constexpr uint64_t kFnvBasis = 14695981039346656037ull;

// FNV-1a over the little-endian bytes of each value: one checksum of the
// whole group, and one of each case, folded to 32 bits when the case ends.
struct Checksum {
    uint64_t h = kFnvBasis;
    uint64_t item = kFnvBasis;
    Digests digests;
    std::vector<std::string> cases;  // what each case was
    void Byte(uint8_t b) {
        h ^= b;
        h *= 1099511628211ull;
        item ^= b;
        item *= 1099511628211ull;
    }
    void EndCase(std::string what) {
        digests.push_back(static_cast<uint32_t>(item ^ (item >> 32)));
        cases.push_back(std::move(what));
        item = kFnvBasis;
    }
    void Int(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int s = 0; s < 32; s += 8) Byte(static_cast<uint8_t>(u >> s));
    }
    void Bytes(const std::vector<uint8_t>& v) {
        Int(static_cast<int32_t>(v.size()));
        for (uint8_t b : v) Byte(b);
    }
};

// splitmix64: the same sequence on every compiler, unlike the standard
// library's distributions.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int32_t In(int32_t lo, int32_t hi) {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int32_t>(lo + static_cast<int64_t>(Next() % span));
    }
    bool Chance(int32_t percent) { return In(0, 99) < percent; }
};

// A w x h mask in one of several styles: empty, solid, an ellipse with a soft
// edge, noise, a gradient block, a single pixel, or random grey levels.
std::vector<uint8_t> RandomPixels(Rng& rng, int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    auto at = [&](int32_t x, int32_t y) -> uint8_t& {
        return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    };
    const int32_t style = rng.In(0, 9);
    const int32_t x0 = rng.In(0, w - 1), x1 = rng.In(x0, w - 1);
    const int32_t y0 = rng.In(0, h - 1), y1 = rng.In(y0, h - 1);
    switch (style) {
        case 0:  // empty
            break;
        case 1:  // solid rectangle
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) at(x, y) = 255;
            break;
        case 2:
        case 3: {  // ellipse with a grey rim
            const int32_t cx2 = x0 + x1, cy2 = y0 + y1;
            const int32_t rx = x1 - x0 + 1, ry = y1 - y0 + 1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int64_t dx = 2 * x - cx2, dy = 2 * y - cy2;
                    const int64_t d = dx * dx * ry * ry + dy * dy * rx * rx;
                    const int64_t r = int64_t(rx) * rx * ry * ry;
                    if (d <= r) at(x, y) = d * 10 > r * 8 ? uint8_t(rng.In(1, 254)) : 255;
                }
            break;
        }
        case 4:
        case 5: {  // noise of some density
            const int32_t density = rng.In(5, 95);
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x)
                    if (rng.Chance(density)) at(x, y) = 255;
            break;
        }
        case 6:  // horizontal gradient in a block
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) at(x, y) = uint8_t((x - x0 + 1) * 255 / (x1 - x0 + 1));
            break;
        case 7:  // one pixel
            at(x0, y0) = uint8_t(rng.In(1, 255));
            break;
        default:  // any grey level anywhere in the block
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) at(x, y) = uint8_t(rng.In(0, 255));
            break;
    }
    return px;
}

// A random mask of at most maxSide pixels a side.
HKOBUF RandomMask(Rng& rng, int32_t maxSide, int32_t* pw = nullptr, int32_t* ph = nullptr) {
    const int32_t w = rng.Chance(10) ? 1 : rng.In(1, maxSide);
    const int32_t h = rng.Chance(10) ? 1 : rng.In(1, maxSide);
    if (pw) *pw = w;
    if (ph) *ph = h;
    return kotest::MakeBuffer(w, h, RandomPixels(rng, w, h));
}

// Softness: 0 and 150 first, then mostly small radii with some large ones.
int32_t RandomSoftness(Rng& rng, int32_t caseIndex) {
    if (caseIndex == 0) return 0;
    if (caseIndex == 1) return 150;
    const int32_t pick = rng.In(0, 9);
    if (pick < 4) return rng.In(0, 8);
    if (pick < 8) return rng.In(0, 40);
    return rng.In(0, 150);
}

// A record that mostly passes the checks; now and then one field is pushed
// just outside its range so that the failure paths are compared too.
SHADOWPARAM RandomParam(Rng& rng, int32_t type, int32_t softness, int32_t floorLimit) {
    SHADOWPARAM p{24, type, 0, 0, rng.In(50, 200), softness};
    if (type >= ST_FLOOR) {
        p.nX = rng.In(0, 75);
        p.nY = rng.In(0, floorLimit);
    } else {
        p.nX = rng.In(-40, 40);
        p.nY = rng.In(-40, 40);
    }
    if (rng.Chance(8)) {
        switch (rng.In(0, 4)) {
            case 0:
                p.cbSize = rng.Chance(50) ? 23 : 25;
                break;
            case 1:
                p.nScale = rng.Chance(50) ? 49 : 201;
                break;
            case 2:
                p.nSoftness = rng.Chance(50) ? -1 : 151;
                break;
            case 3:
                p.nX = type >= ST_FLOOR ? 76 : p.nX;
                break;
            default:
                p.nY = type >= ST_FLOOR ? floorLimit + 1 : p.nY;
                break;
        }
    }
    return p;
}

// Folds what a call reported to the error service, then clears it.
void FoldReports(Checksum& sum) {
    const auto reports = kotest::Reports();
    sum.Int(static_cast<int32_t>(reports.size()));
    for (const auto& r : reports)
        for (int32_t v : r) sum.Int(v);
    c32ClearDLLErrInfo();
}

void FoldRect(Checksum& sum, const RECT& r) {
    sum.Int(r.left);
    sum.Int(r.top);
    sum.Int(r.right);
    sum.Int(r.bottom);
}

void FoldPos(Checksum& sum, const SHADOWPOS& pos) {
    sum.Int(pos.nLeft);
    sum.Int(pos.nTop);
    sum.Int(pos.nWidth);
    sum.Int(pos.nHeight);
}

// Folds a delivered result buffer: its size and every pixel. Frees it.
void FoldResult(Checksum& sum, HKOBUF hResult) {
    BUFINFO info{};
    sum.Int(buf32GetInfo(hResult, &info));
    sum.Int(info.nBitCount);
    sum.Int(info.nWidth);
    sum.Int(info.nHeight);
    sum.Bytes(kotest::Pixels(hResult));
    buf32Free(hResult);
}

// Progress: half the cases pass a record, with a callback that records what
// it is told (its calls are folded as well), some with the Esc check on.
struct Progress {
    kotest::ProgressLog log;
    PROGRESSINFO info{};
    bool used = false;
    explicit Progress(Rng& rng) {
        used = rng.Chance(50);
        const int32_t start = rng.In(0, 60);
        const int32_t end = rng.In(start, 100);
        info = log.Info(start, end, rng.In(0, 1));
    }
    const PROGRESSINFO* Ptr() const { return used ? &info : nullptr; }
    void Fold(Checksum& sum) const {
        sum.Int(static_cast<int32_t>(log.calls.size()));
        for (const auto& c : log.calls) {
            sum.Int(c.code);
            sum.Int(c.value);
            sum.Int(c.reserved);
        }
    }
};

// The parameters of a case, for the report of a change.
std::string MaskText(int32_t w, int32_t h) {
    return "mask " + std::to_string(w) + " x " + std::to_string(h);
}

std::string Describe(const SHADOWPARAM& p) {
    std::ostringstream s;
    s << "record {cbSize " << p.cbSize << ", type " << p.nType << ", x " << p.nX << ", y " << p.nY
      << ", scale " << p.nScale << ", softness " << p.nSoftness << "}";
    return s.str();
}

std::string Describe(const Progress& progress) {
    if (!progress.used) return "no progress";
    std::ostringstream s;
    s << "progress " << progress.info.nStartPercent << ".." << progress.info.nEndPercent << " esc "
      << progress.info.bCheckEsc;
    return s.str();
}

// The cases of a run whose digests differ from the recorded ones, in order,
// and the cases only one of the two has.
std::vector<size_t> ChangedCases(const Digests& recorded, const Digests& now) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < std::max(recorded.size(), now.size()); ++i)
        if (i >= recorded.size() || i >= now.size() || recorded[i] != now[i]) changed.push_back(i);
    return changed;
}

class Conformance : public KoTest {
  protected:
    // Records the group's checksum and compares it with the recorded one;
    // a difference names the first case that differs. When recording, prints
    // the cases that changed.
    void Check(const char* group, const Checksum& sum) {
        Computed()[group] = Recorded{sum.h, sum.digests};
        const auto it = RecordedGroups().find(group);
        const Recorded* before = it != RecordedGroups().end() ? &it->second : nullptr;
        const std::vector<size_t> changed = ChangedCases(before ? before->cases : Digests{}, sum.digests);
        auto caseText = [&](size_t i) {
            std::ostringstream s;
            s << "case " << i;
            if (i < sum.cases.size())
                s << ": " << sum.cases[i];
            else
                s << " (no longer made)";
            return s.str();
        };
        if (std::getenv("KOSHADOW_WRITE_CHECKSUMS")) {
            if (before && before->sum == sum.h && changed.empty()) return;
            if (!before || before->cases.empty()) {
                std::printf("%s: %zu case digests recorded for the first time\n", group, sum.digests.size());
                return;
            }
            std::printf("%s: %zu of %zu cases changed\n", group, changed.size(), sum.digests.size());
            constexpr size_t kShown = 25;
            for (size_t k = 0; k < changed.size() && k < kShown; ++k)
                std::printf("  %s\n", caseText(changed[k]).c_str());
            if (changed.size() > kShown) std::printf("  and %zu more\n", changed.size() - kShown);
            return;
        }
        if (!before || before->sum == 0) {
            ADD_FAILURE() << "no checksum recorded for " << group << " (computed " << std::hex << sum.h
                          << "); record it with KOSHADOW_WRITE_CHECKSUMS";
            return;
        }
        if (before->sum == sum.h) return;
        std::ostringstream where;
        if (before->cases.empty())
            where << "no case digests are recorded for it";
        else if (changed.empty())
            where << "every case digest still matches";
        else
            where << changed.size() << " of " << sum.digests.size() << " cases differ, the first "
                  << caseText(changed[0]);
        ADD_FAILURE() << "checksum of " << group << " differs from the recorded one: computed " << std::hex
                      << sum.h << std::dec << "; " << where.str();
    }
};

TEST_F(Conformance, ContentBounds) {
    Rng rng(0xC0417E47);
    Checksum sum;
    for (int32_t i = 0; i < 200; ++i) {
        int32_t mw = 0, mh = 0;
        const HKOBUF hMask = RandomMask(rng, 64, &mw, &mh);
        int32_t w = -1, h = -1, x = -1, y = -1;
        sum.Int(koGetRealBufWHOffset(hMask, &w, &h, &x, &y));
        sum.Int(w);
        sum.Int(h);
        sum.Int(x);
        sum.Int(y);
        RECT r{-1, -1, -1, -1};
        sum.Int(koGetRealBufRect(hMask, &r));
        FoldRect(sum, r);
        HKOBUF hCut = 0;
        int32_t left = -1, top = -1;
        const int32_t ok = koGetRealBuf(hMask, &hCut, &left, &top);
        sum.Int(ok);
        sum.Int(left);
        sum.Int(top);
        if (ok) FoldResult(sum, hCut);
        FoldReports(sum);
        buf32Free(hMask);
        sum.EndCase(MaskText(mw, mh));
    }
    Check("content_bounds", sum);
}

TEST_F(Conformance, FloorShadowRect) {
    Rng rng(0xF1009EC7);
    Checksum sum;
    for (int32_t i = 0; i < 2000; ++i) {
        const int32_t limit = rng.Chance(10) ? rng.In(-2, 2) : rng.In(1, 400);
        SHADOWPARAM p{24,
                      rng.In(ST_FLOOR, ST_FLOOR_MIRROR),
                      rng.In(0, 75),
                      rng.In(-1, limit + 1),
                      rng.In(50, 200),
                      rng.In(0, 150)};
        const int32_t w = rng.Chance(80) ? rng.In(1, 200) : rng.In(1, 5000);
        const int32_t h = rng.Chance(80) ? rng.In(1, 200) : rng.In(1, 5000);
        RECT r{-7, -7, -7, -7};
        sum.Int(GetFloorShadowRect(&p, w, h, &r, limit));
        FoldRect(sum, r);
        FoldReports(sum);
        sum.EndCase(Describe(p) + ", image " + std::to_string(w) + " x " + std::to_string(h) + ", limit " +
                    std::to_string(limit));
    }
    Check("floor_shadow_rect", sum);
}

TEST_F(Conformance, FloorShadowResult) {
    Rng rng(0x9E5017);
    Checksum sum;
    for (int32_t i = 0; i < 300; ++i) {
        const int32_t limit = rng.In(1, 300);
        const int32_t type =
            rng.Chance(10) ? rng.In(ST_RIGHT_DOWN, ST_CENTER) : rng.In(ST_FLOOR, ST_FLOOR_MIRROR);
        const SHADOWPARAM p = RandomParam(rng, type, RandomSoftness(rng, i), limit);
        int32_t mw = 0, mh = 0;
        const HKOBUF hMask = RandomMask(rng, 64, &mw, &mh);
        SHADOWPOS pos{-7, -7, -7, -7};
        sum.Int(koGetFloorShadowResult(&p, hMask, &pos, limit));
        FoldPos(sum, pos);
        RECT r{-7, -7, -7, -7};
        sum.Int(koGetFloorShadowResultRect(&p, hMask, &r, limit));
        FoldRect(sum, r);
        FoldReports(sum);
        buf32Free(hMask);
        sum.EndCase(Describe(p) + ", " + MaskText(mw, mh) + ", limit " + std::to_string(limit));
    }
    Check("floor_shadow_result", sum);
}

// koCreateShadow: every type with one engine. Returns the number of shadows
// delivered.
int32_t SweepCreateShadow(Checksum& sum, uint64_t seed, int32_t softBlur, int32_t cases) {
    Rng rng(seed);
    int32_t delivered = 0;
    for (int32_t i = 0; i < cases; ++i) {
        const int32_t type = i % 7;
        const SHADOWPARAM p = RandomParam(rng, type, RandomSoftness(rng, i), 100);
        const int32_t harden = rng.In(0, 1);
        int32_t mw = 0, mh = 0;
        const HKOBUF hMask = RandomMask(rng, i < 2 ? 12 : 48, &mw, &mh);
        Progress progress(rng);
        HKOBUF hResult = 0;
        SHADOWPOS pos{-7, -7, -7, -7};
        const int32_t ok = koCreateShadow(hMask, &p, &hResult, &pos, harden, softBlur, progress.Ptr());
        delivered += ok != 0;
        sum.Int(ok);
        FoldPos(sum, pos);
        if (ok) FoldResult(sum, hResult);
        progress.Fold(sum);
        FoldReports(sum);
        buf32Free(hMask);
        sum.EndCase(Describe(p) + ", harden " + std::to_string(harden) + ", " + MaskText(mw, mh) + ", " +
                    Describe(progress));
    }
    return delivered;
}

TEST_F(Conformance, CreateShadowPyramid) {
    Checksum sum;
    // Most records pass the checks; the sweep is about the shadows made.
    EXPECT_GE(SweepCreateShadow(sum, 0x5AD0317, 0, 280), 280 * 3 / 4);
    Check("create_shadow_pyramid", sum);
}

TEST_F(Conformance, CreateShadowSoft) {
    Checksum sum;
    // Most records pass the checks; the sweep is about the shadows made.
    EXPECT_GE(SweepCreateShadow(sum, 0x50F7B1, 1, 280), 280 * 3 / 4);
    Check("create_shadow_soft", sum);
}

// koCreateFloorShadow: both floor types with one engine and the host's
// floor limit. bSoftBlur also picks the renderer's sampling; 2 is another
// non-zero value that the renderer treats differently from 1.
int32_t SweepCreateFloorShadow(Checksum& sum, uint64_t seed, int32_t softBlur, int32_t cases) {
    Rng rng(seed);
    int32_t delivered = 0;
    for (int32_t i = 0; i < cases; ++i) {
        const int32_t limit = rng.Chance(10) ? rng.In(-1, 0) : rng.In(1, 300);
        const int32_t type = ST_FLOOR + i % 2;
        const SHADOWPARAM p = RandomParam(rng, type, RandomSoftness(rng, i), limit > 0 ? limit : 100);
        const int32_t harden = rng.In(0, 1);
        const int32_t engine = softBlur && rng.Chance(25) ? 2 : softBlur;
        int32_t mw = 0, mh = 0;
        const HKOBUF hMask = RandomMask(rng, i < 2 ? 12 : 48, &mw, &mh);
        Progress progress(rng);
        HKOBUF hResult = 0;
        SHADOWPOS pos{-7, -7, -7, -7};
        const int32_t ok =
            koCreateFloorShadow(hMask, &p, &hResult, &pos, harden, engine, limit, progress.Ptr());
        delivered += ok != 0;
        sum.Int(ok);
        FoldPos(sum, pos);
        if (ok) FoldResult(sum, hResult);
        progress.Fold(sum);
        FoldReports(sum);
        buf32Free(hMask);
        sum.EndCase(Describe(p) + ", harden " + std::to_string(harden) + ", engine " +
                    std::to_string(engine) + ", limit " + std::to_string(limit) + ", " + MaskText(mw, mh) +
                    ", " + Describe(progress));
    }
    return delivered;
}

TEST_F(Conformance, CreateFloorShadowPyramid) {
    Checksum sum;
    // Most records pass the checks; the sweep is about the shadows made.
    EXPECT_GE(SweepCreateFloorShadow(sum, 0xF7000, 0, 160), 160 * 3 / 4);
    Check("create_floor_shadow_pyramid", sum);
}

TEST_F(Conformance, CreateFloorShadowSoft) {
    Checksum sum;
    // Most records pass the checks; the sweep is about the shadows made.
    EXPECT_GE(SweepCreateFloorShadow(sum, 0xF7001, 1, 160), 160 * 3 / 4);
    Check("create_floor_shadow_soft", sum);
}

}  // namespace
