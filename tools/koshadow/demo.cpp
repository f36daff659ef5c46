/*
 * Draws a bottle in code, casts a set of shadows from it and writes the results as one labelled
 * contact sheet. The bottle's alpha becomes the mask that the jobs share; each job makes one
 * shadow, composites it and stores picture, layout and error in its own cell. Only when all jobs
 * have ended without cancellation or error are the cells arranged on the sheet and written. Two
 * further sheets, made from the same object and mask, follow in turn, and the first exit code
 * other than success ends the command.
 */
#include "demo.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include "commands.h"
#include "picture/composite.h"
#include "font.h"
#include "image/image_file.h"
#include "library_call/library_call.h"
#include "output_target.h"
#include "parallel.h"
#include "progress.h"
#include "signals.h"

namespace kocli {
namespace {

constexpr int kObjectWidth = 96;
constexpr int kObjectHeight = 150;

// The parts of the bottle, tested at a sample point given in eighths of a
// pixel. Integers only, so that the picture is the same everywhere.
enum Part { kNone, kBody, kNeck, kCap, kParts };

// Clamps the point to the rectangle shrunk by the radius and compares its distance from there, so
// only the corners are cut: along the straight sides one difference is 0 and the other at most the
// radius. The radius must not exceed half of either side, or the clamp bounds would cross. For the
// cap, the sample (281, 49) clamps to (304, 72); 23 * 23 * 2 = 1058 is over 24 * 24 = 576, so it
// lies outside.
bool InRoundedRect(int64_t x, int64_t y, int64_t l, int64_t t, int64_t r, int64_t b, int64_t radius) {
    if (x < l || x >= r || y < t || y >= b) return false;
    const int64_t cx = std::clamp(x, l + radius, r - radius), cy = std::clamp(y, t + radius, b - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The first match wins, which settles the overlaps: the cap covers the top of the neck, and the
// neck covers the top of the shoulders. A sample therefore belongs to exactly one part.
Part PartAt(int64_t x, int64_t y) {
    constexpr int64_t e = 8;  // eighths per pixel
    if (InRoundedRect(x, y, 35 * e, 6 * e, 61 * e, 20 * e, 3 * e)) return kCap;
    if (InRoundedRect(x, y, 39 * e, 18 * e, 57 * e, 50 * e, 2 * e)) return kNeck;
    // Shoulders: an ellipse over the body's top.
    const int64_t dx = x - 48 * e, dy = y - 66 * e, rx = 34 * e, ry = 22 * e;
    // The ellipse equation multiplied out, to avoid division. The right side is 272 * 272 * 176 *
    // 176, about 2.29 billion, which is too much for a signed 32-bit integer. At y = 66 the
    // ellipse is as wide as the body, 14..82, just where the body's rounded corners end.
    if (y <= 66 * e && dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry) return kBody;
    if (InRoundedRect(x, y, 14 * e, 54 * e, 82 * e, 144 * e, 12 * e)) return kBody;
    return kNone;
}

}  // namespace

// Antialiases by counting which part each of 16 samples per pixel hits, then averages the parts'
// colours weighted by their opacity. Throws std::bad_alloc if the picture cannot be allocated.
Image DrawSampleObject() {
    Image im;
    if (!im.Allocate(kObjectWidth, kObjectHeight, 4, 8)) throw std::bad_alloc();
    // Pixels that no part touches are skipped below and keep these zeros.
    std::fill(im.pixels.get(), im.pixels.get() + im.RowBytes() * kObjectHeight, uint8_t{0});
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            int count[kParts] = {};
            // Samples sit at the odd eighths 1, 3, 5 and 7 of the pixel in both directions, the
            // centres of a 4 x 4 grid.
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) ++count[PartAt(8 * x + 2 * sx + 1, 8 * y + 2 * sy + 1)];
            // Colour and opacity of each part at this pixel: the glass is
            // shaded from left to right with a highlight stripe.
            const int shade = std::clamp(40 + (x - 14) * 2, 40, 190);
            const bool highlight = x >= 24 && x < 30 && y >= 64 && y < 132;
            // Rows are indexed by Part, so their order must follow the enum. Across the body shade
            // runs from 40 at x = 14 to 174 at x = 81, which takes green from 190 down to 123.
            const uint32_t color[kParts][4] = {
                {0, 0, 0, 0},
                {static_cast<uint32_t>(highlight ? 190 : 30),
                 static_cast<uint32_t>(highlight ? 235 : 210 - shade / 2),
                 static_cast<uint32_t>(highlight ? 230 : 170 - shade / 3), highlight ? 235u : 205u},
                {40, 150, 120, 230},
                {170, 30, 40, 255},
            };
            uint32_t premul[3] = {}, alpha = 0;
            // Starts after kNone, so empty samples lower the opacity but do not tint the colour.
            // Eight cap samples out of 16 give alpha 8 * 255 = 2040, stored as (2040 + 8) / 16 =
            // 128, while red stays at 170.
            for (int p = kBody; p < kParts; ++p) {
                const uint32_t a = static_cast<uint32_t>(count[p]) * color[p][3];
                alpha += a;
                for (int c = 0; c < 3; ++c) premul[c] += a * color[p][c];
            }
            uint8_t* d = im.pixels.get() + (static_cast<size_t>(y) * im.width + x) * 4;
            if (alpha == 0) continue;
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((premul[c] + alpha / 2) / alpha);
            d[3] = static_cast<uint8_t>((alpha + 8) / 16);
        }
    return im;
}

namespace {

struct DemoCase {
    const char* label;
    SHADOWPARAM param;
    int32_t softBlur;
};

constexpr int kSize = sizeof(SHADOWPARAM);
// The order here is the order on the sheet. The last entry repeats the parameters of the first and
// differs only in softBlur, so the two can be compared directly.
const DemoCase kCases[] = {
    {"right-down", {kSize, ST_RIGHT_DOWN, 14, 10, 100, 8}, 1},
    {"left-down", {kSize, ST_LEFT_DOWN, 14, 10, 100, 8}, 1},
    {"right-up", {kSize, ST_RIGHT_UP, 14, 10, 100, 8}, 1},
    {"left-up", {kSize, ST_LEFT_UP, 14, 10, 100, 8}, 1},
    {"center", {kSize, ST_CENTER, 0, 0, 110, 10}, 1},
    {"floor", {kSize, ST_FLOOR, 60, 0, 200, 4}, 1},
    {"floor-mirror", {kSize, ST_FLOOR_MIRROR, 60, 0, 200, 4}, 1},
    {"pyramid", {kSize, ST_RIGHT_DOWN, 14, 10, 100, 8}, 0},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

}  // namespace

// Places cell i with labels[i] in a grid of four columns, so labels needs at least as many entries
// as cells. Returns an exit code after reporting any failure itself.
int WriteSheet(const std::vector<Cell>& cells, const std::vector<std::string>& labels,
               const DemoOptions& options, const char* name, const char* what) {
    // Extents are measured from the image's top-left corner, so that the object sits at the same
    // spot in each cell however its shadow falls. Layouts with imageLeft 14 and 0, both 110 wide,
    // give left 14 and right 110, hence 124 columns.
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (const Cell& c : cells) {
        left = std::max(left, c.layout.imageLeft);
        top = std::max(top, c.layout.imageTop);
        right = std::max(right, c.layout.width - c.layout.imageLeft);
        bottom = std::max(bottom, c.layout.height - c.layout.imageTop);
    }
    constexpr int kPad = 12, kScale = 2, kColumns = 4;
    constexpr int kLabelHeight = kGlyphHeight * kScale + kPad;
    int cellW = static_cast<int>(left + right) + 2 * kPad;
    // Widening the cell to the longest label keeps the centring offset below from going negative.
    for (const std::string& l : labels) cellW = std::max(cellW, LabelWidth(l, kScale) + 2 * kPad);
    const int cellH = static_cast<int>(top + bottom) + 2 * kPad + kLabelHeight;
    const size_t count = cells.size();
    // Rounds up, so a partly filled last row gets its full height: 8 cells take 2 rows, 9 take 3.
    const int rows = static_cast<int>((count + kColumns - 1) / kColumns);
    const int sheetW = kColumns * cellW + (kColumns + 1) * kPad, sheetH = rows * cellH + (rows + 1) * kPad;

    // Filling with 255 makes the sheet white and opaque, as BlendOverOpaque requires; the cell
    // background then replaces only the three colour bytes.
    std::vector<uint8_t> sheet(static_cast<size_t>(sheetW) * sheetH * 4, 255);
    const uint8_t cellColor[3] = {236, 238, 241}, ink[3] = {60, 64, 72};
    for (size_t i = 0; i < count; ++i) {
        const int cx = kPad + static_cast<int>(i % kColumns) * (cellW + kPad);
        const int cy = kPad + static_cast<int>(i / kColumns) * (cellH + kPad);
        for (int y = cy; y < cy + cellH; ++y)
            for (int x = cx; x < cx + cellW; ++x)
                std::copy(cellColor, cellColor + 3, &sheet[(static_cast<size_t>(y) * sheetW + x) * 4]);
        const Cell& c = cells[i];
        BlendOverOpaque(sheet, sheetW, sheetH, c.picture, static_cast<int32_t>(c.layout.width),
                        static_cast<int32_t>(c.layout.height),
                        cx + kPad + static_cast<int>(left - c.layout.imageLeft),
                        cy + kPad + static_cast<int>(top - c.layout.imageTop));
        const std::string& label = labels[i];
        DrawLabel(sheet, sheetW, sheetH, cx + (cellW - LabelWidth(label, kScale)) / 2,
                  cy + cellH - kLabelHeight + kPad / 2, label, kScale, ink);
    }

    std::error_code ec;
    const std::filesystem::path dir(options.outputDir);
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        Complain(options.outputDir + ": cannot create the directory: " + ec.message());
        return kExitFailed;
    }
    const std::filesystem::path out = dir / name;
    OutputTarget target;
    // An empty err means success, and each step runs only if those before it succeeded. The
    // directory has to exist by now, since the file goes inside it.
    std::string err = ClassifyTarget(out.string(), target);
    if (err.empty()) RemoveStaleTemporaries(dir);
    if (err.empty())
        err = WriteOutput(
            target, [&](std::FILE* f) { return WritePng(f, sheetW, sheetH, 4, sheet.data(), &g_cancel); });
    if (!err.empty()) {
        // A stop by the user is told apart from a write error, so that the exit code reflects the
        // signal.
        if (err == kCancelled) {
            Complain("cancelled");
            return StopExitCode();
        }
        Complain(out.string() + ": " + err);
        return kExitFailed;
    }
    if (!options.quiet)
        std::printf("wrote %s (%d x %d): %zu %s\n", out.string().c_str(), sheetW, sheetH, count, what);
    return kExitOk;
}

int RunDemo(const DemoOptions& options) {
    if (options.jobs < 0 || options.jobs > 1024) {
        Complain("--jobs " + std::to_string(options.jobs) + " is out of range: allowed 0..1024");
        return kExitUsage;
    }
    const Image object = DrawSampleObject();
    const std::vector<uint8_t> mask = ExtractMask(object, MaskSource::kAlpha);
    ShadowStyle style;
    style.opacity = 55;

    std::vector<Cell> cells(kCaseCount);
    const bool showBar = !options.quiet && StderrIsTerminal();
    ProgressBar bar(showBar, kCaseCount);
    // Jobs only read object, mask and style, and each writes to its own element of cells, which
    // has its full size beforehand and does not move. Errors are stored rather than printed, and
    // the callback for finished items is empty because the results are used only after the whole
    // run.
    RunInOrder(
        kCaseCount, ResolveJobs(options.jobs, kCaseCount),
        [&](size_t i) {
            ShadowRequest req;
            req.param = kCases[i].param;
            req.softBlur = kCases[i].softBlur;
            ShadowResult shadow;
            cells[i].err = MakeShadow(mask, object.width, object.height, req, bar.Info(i), shadow);
            if (cells[i].err.empty()) {
                cells[i].layout = ComputeLayout(object.width, object.height, shadow.pos);
                cells[i].picture = Composite(object, shadow.mask.data(), shadow.pos, cells[i].layout, style);
            }
            bar.Done(i);
        },
        [](size_t) {}, g_cancel);
    bar.Finish();
    // Tested before the errors, because a cancelled run may leave cells unfinished and should end
    // with the signal's code.
    if (g_cancel.load()) {
        Complain("cancelled");
        return StopExitCode();
    }
    // Goes through the table in order, so the failure reported does not depend on which job ended
    // first. A single failed case prevents the sheet from being written.
    for (size_t i = 0; i < kCaseCount; ++i)
        if (!cells[i].err.empty()) {
            Complain(std::string("demo ") + kCases[i].label + ": " + cells[i].err);
            return kExitFailed;
        }

    std::vector<std::string> labels;
    for (const DemoCase& c : kCases) labels.push_back(c.label);
    if (const int code = WriteSheet(cells, labels, options, "koshadow-demo.png", "kinds of shadow");
        code != kExitOk)
        return code;
    if (const int code = RunStyleSheet(object, mask, options); code != kExitOk) return code;
    return RunLooksSheet(object, mask, options);
}

}  // namespace kocli
