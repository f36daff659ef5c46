// The demo's second sheet: the round blur and the styles built on it.
#include <algorithm>

#include "commands.h"
#include "demo.h"
#include "library_call/library_call.h"
#include "parallel.h"
#include "progress.h"
#include "signals.h"
#include "style_options.h"

namespace kocli {
namespace {

STYLESHADOW Shadow(int32_t flags, int32_t x, int32_t y, int32_t blur, int32_t spread, int32_t opacity = 100,
                   int32_t colour = 0) {
    // The empty braces zero the fields that have no parameter here, such as nAngle, nDistance and
    // nReserved; a case that needs them sets them afterwards.
    STYLESHADOW s{};
    s.cbSize = sizeof s;
    s.nFlags = flags;
    s.nX = x;
    s.nY = y;
    s.nBlur = blur;
    s.nSpread = spread;
    s.nOpacity = opacity;
    s.nColor = colour;
    return s;
}

struct StyleCase {
    const char* label;
    StyleRequest style;
};

std::vector<StyleCase> Cases() {
    StyleRequest round, spread, choke, angle, relative, inner, product, contact, dither;
    round.shadows = {Shadow(0, 12, 10, 24, 0)};
    spread.shadows = {Shadow(0, 10, 10, 16, 6)};
    choke.shadows = {Shadow(0, 10, 10, 10, -5)};
    // The offset is left at 0 because KSF_ANGLE takes the place of x and y with the two fields set
    // below.
    STYLESHADOW a = Shadow(KSF_ANGLE, 0, 0, 18, 0);
    a.nAngle = 45;
    a.nDistance = 18;
    angle.shadows = {a};
    relative.shadows = {Shadow(KSF_RELATIVE, 300, 300, 600, 0)};  // 3 % and 6 % of the diagonal
    inner.shadows = {Shadow(KSF_INNER, 6, 8, 12, 0, 75, 0x101828)};
    // Selects the stacked path in RunStyleSheet, where the opacity and colour given in the record
    // belong to the shadow itself.
    inner.stack = true;
    product.shadows = {Shadow(0, 0, 3, 8, 0, 60, 0x000000), Shadow(0, 0, 16, 50, -8, 30, 0x000010)};
    product.stack = true;
    contact.contact = true;
    contact.grading = CONTACTSTYLE{sizeof(CONTACTSTYLE), 2, 30, 100, 30, 40, 0};
    dither.shadows = {Shadow(KSF_DITHER, 0, 16, 60, 0)};
    dither.dither = true;
    return {{"round 24", round},   {"spread 6", spread},      {"choke 5", choke},
            {"45 degrees", angle}, {"relative 6%", relative}, {"inner", inner},
            {"product", product},  {"contact", contact},      {"dither", dither}};
}

}  // namespace

int RunStyleSheet(const Image& object, const std::vector<uint8_t>& mask, const DemoOptions& options) {
    const std::vector<StyleCase> cases = Cases();
    // Sized before the jobs start, so each job writes to its own cell and the vector never moves
    // under them.
    std::vector<Cell> cells(cases.size());
    ShadowStyle look;
    // Applies to the unstacked cases, whose mask is composited here; stacked ones bring their own
    // opacities, such as 60 and 30 for "product".
    look.opacity = 55;
    // Passed with every unstacked case, not just the contact one.
    const SHADOWPARAM floor{sizeof(SHADOWPARAM), ST_FLOOR, 60, 0, 200, 0};
    ProgressBar bar(!options.quiet && StderrIsTerminal(), cases.size());
    RunInOrder(
        cases.size(), ResolveJobs(options.jobs, cases.size()),
        [&](size_t i) {
            const StyleRequest& st = cases[i].style;
            Cell& c = cells[i];
            if (st.stack) {
                SHADOWPOS pos{};
                Image picture;
                c.err = MakeStackedPicture(object, mask, st, bar.Info(i), pos, picture);
                if (c.err.empty())
                    c.picture.assign(picture.pixels.get(),
                                     picture.pixels.get() + picture.RowBytes() * pos.nHeight);
                // The picture's position is negated to place the object on the canvas: an nLeft of
                // -12 becomes 12. Widening first keeps the negation from overflowing.
                c.layout = Layout{pos.nWidth, pos.nHeight, -int64_t{pos.nLeft}, -int64_t{pos.nTop}, 0, 0};
            } else {
                ShadowResult shadow;
                c.err =
                    MakeStyledShadow(mask, object.width, object.height, st, floor, 100, bar.Info(i), shadow);
                if (c.err.empty()) {
                    c.layout = ComputeLayout(object.width, object.height, shadow.pos);
                    c.picture = Composite(object, shadow.mask.data(), shadow.pos, c.layout, look);
                }
            }
            // Counted for failed cases too, so the bar can reach its end.
            bar.Done(i);
        },
        [](size_t) {}, g_cancel);
    bar.Finish();
    // Comes before the error check, since a cancelled run may leave cells unfinished or with
    // errors that are not real failures.
    if (g_cancel.load()) {
        Complain("cancelled");
        return StopExitCode();
    }
    std::vector<std::string> labels;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Errors wait in their cells until the work has ended, so the first one in case order is
        // reported, whichever job finished first. One failure means no sheet is written.
        if (!cells[i].err.empty()) {
            Complain(std::string("demo ") + cases[i].label + ": " + cells[i].err);
            return kExitFailed;
        }
        labels.push_back(cases[i].label);
    }
    return WriteSheet(cells, labels, options, "koshadow-styles.png", "shadow styles");
}

}  // namespace kocli
