/*
 * Declares the shadow style options of the command line and ties each one to a field of the
 * StyleOptions it is given. Parsing the command line later fills those fields; nothing is drawn or
 * computed here. Only --blur is parsed by a function of its own, which turns bad text into a CLI11
 * validation error.
 */
#include "style_options.h"

#include <CLI/CLI.hpp>
#include <string>

#include "item/item_params.h"
#include "koshadow_looks.h"
#include "koshadow_style.h"

namespace kocli {

// CLI11 keeps references to the fields and the lambda captures s by reference, so s must stay
// alive and in place until cmd has been parsed.
void AddStyleOptions(CLI::App& cmd, StyleOptions& s) {
    cmd.add_option_function<std::string>(
           "--blur",
           [&s](const std::string& text) {
               // R, or XxY for a radius across and another down.
               if (!ko::host::ParseBlur(text, s))
                   throw CLI::ValidationError("--blur", "'" + text + "' is not a radius or XxY");
           },
           "the round blur (the default look, without --engine and --softness): blur radius in pixels "
           "as CSS means it (a Gaussian of standard deviation radius / 2), 0.." +
               std::to_string(KS_MAX_BLUR) + ", or XxY for one radius across and another down; default 12")
        ->type_name("R|XxY");
    cmd.add_option("--spread", s.spread, "grow the silhouette by this distance in pixels before the blur");
    cmd.add_option("--choke", s.choke, "shrink the silhouette by this distance in pixels before the blur");
    // The shadow falls away from the light: at 120 degrees and distance 10 it lies about 5 pixels
    // right and 8.7 down.
    cmd.add_option("--angle", s.angle,
                   "direction the light comes from, degrees counter-clockwise from the right (120: from the "
                   "upper left); with --distance instead of -x and -y");
    cmd.add_option("--distance", s.distance, "offset in pixels along --angle (default angle 120)");
    cmd.add_option("--contact", s.contact,
                   "floor types: blur radius NEAR,FAR at the contact line and at the far tip; the shadow "
                   "softens and fades (to 40 %) with the distance from where the object stands");
    // No delimiter is set, so CLI11 does not split at commas, which also occur inside colours such
    // as rgb(0,0,0).
    cmd.add_option("--shadow", s.shadows,
                   "a shadow as CSS writes it, \"x y blur spread colour\" (\"inset\" for an inner one) or "
                   "drop-shadow(x y deviation colour); a comma-separated list, or repeated, for several, the "
                   "first on top, all on one canvas");
    // No check is attached, so a misspelt name is not refused at this point.
    cmd.add_option(
        "--preset", s.preset,
        "contact (tight, dark), ambient (wide, faint) or product (both); uses --color and --opacity");
    // An absent --blur means 0 here but 12 for the default look, so one fixed default could not
    // serve both.
    cmd.add_option("--long-shadow", s.longShadow,
                   "the flat-design long shadow: ANGLE,LENGTH[,END[,LINE_BLUR]], the light's direction "
                   "in degrees as --angle, the length in pixels (0..20000), the opacity at the far end in "
                   "percent of the start (default 0) and a box blur along its lines, in steps either side "
                   "(0..1000, default 0); --blur softens it all round (default 0)");
    // Azimuth runs clockwise from the camera, unlike --angle, which runs counter-clockwise from
    // the right.
    cmd.add_option(
        "--light", s.lights,
        "a light casting the shadow on the floor: AZIMUTH,ELEVATION[,SIZE[,STRENGTH]], the direction "
        "it comes from in degrees clockwise from the camera (0: the shadow falls back, 90: from the "
        "right), its height above the floor 1..89, its angular size 0..45 (default 5) and strength "
        "0..100 (default 100); repeat for up to 8 lights");
    cmd.add_option("--tilt", s.tilt,
                   "with --light: the camera's height above the floor in degrees, 1..90 (30)");
    cmd.add_flag("--dither", s.dither, "ordered dither of the shadow levels, against bands in wide shadows");
}

}  // namespace kocli
