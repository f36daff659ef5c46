// koshadow: soft shadows for images from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>

#include "args.h"
#include "commands.h"
#include "image/codec.h"
#include "library_call/version.h"
#include "progress.h"
#include "serve.h"
#include "signals.h"

namespace {

std::string Span(int lo, int hi) {
    return std::to_string(lo) + ".." + std::to_string(hi);
}

// The ranges the library checks, as its header gives them.
std::string ShadowRanges(bool floorOnly) {
    // The bounds come from the library's KO_ constants rather than typed numbers, so the help text
    // follows a change of the header.
    const std::string slant = "x " + Span(KO_SLANT_MIN, KO_SLANT_MAX) + " (slant in degrees)";
    // Only the lower bound of y is a fixed number. The upper one is named in words, with
    // KO_FLOOR_LIMIT as its default, because --floor-limit can move it on each run.
    const std::string distance = "y " + std::to_string(KO_DISTANCE_MIN) +
                                 "..floor limit (distance from the floor, limit " +
                                 std::to_string(KO_FLOOR_LIMIT) + " unless --floor-limit)";
    const std::string common =
        "scale " + Span(KO_SCALE_MIN, KO_SCALE_MAX) + ", softness " + Span(KO_SOFTNESS_MIN, KO_SOFTNESS_MAX);
    // With floorOnly the type range shrinks to ST_FLOOR..ST_FLOOR_MIRROR and the text about the
    // blur, the engines and the stop signals is left out.
    if (floorOnly)
        return "Ranges (as the library checks them): type " + Span(ST_FLOOR, ST_FLOOR_MIRROR) + ", " +
               common + ", " + slant + ", " + distance + ".";
    return "The shadow is made with the round blur (--blur, CSS blur radius) unless --engine soft|pyramid or "
           "--softness chooses one of the library's engines.\n"
           "Ranges (as the library checks them): type " +
           Span(KO_TYPE_MIN, KO_TYPE_MAX) + ", " + common + "; for the floor types " + slant + " and " +
           distance +
           ".\nA stop by SIGINT, SIGTERM or SIGHUP leaves no partial file; the exit code is then 128 + the "
           "signal.";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kocli;
    CLI::App app{"koshadow: soft shadows for " + ko::host::ReadableFormats() +
                     " images, made by the koShadow library.",
                 "koshadow"};
    // Exactly one subcommand must be named. The dispatch after parsing relies on this: one of its
    // five tests holds, so one command sets the exit code.
    app.require_subcommand(1);
    app.set_version_flag("--version", "koshadow " + ko::host::LibraryVersion());
    app.footer("Run 'koshadow COMMAND --help' for the options of a command.");

    // The option structs live in main because CLI11 binds options to variables by reference and
    // fills them in app.parse; they must outlast the parse and the command that reads them.
    MakeOptions make;
    CLI::App* makeCmd =
        app.add_subcommand("make", "make the shadow of each image and write the picture over it");
    AddMakeOptions(*makeCmd, make);
    makeCmd->footer(ShadowRanges(false));

    PredictOptions predict;
    CLI::App* predictCmd = app.add_subcommand("predict",
                                              "where make will put the shadow and the canvas it will write, "
                                              "without writing it");
    AddPredictOptions(*predictCmd, predict);
    predictCmd->footer(ShadowRanges(false));

    InputOptions bounds;
    CLI::App* boundsCmd = app.add_subcommand("bounds", "the bounds of the object's pixels in each image");
    AddInputOptions(*boundsCmd, bounds, false);
    boundsCmd->footer("A mask without any object pixel counts as all content.");

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "make every kind of shadow of a built-in object, and its styles, onto two contact sheets");
    // capture_default_str copies the value outputDir holds at this moment into the help, so a
    // default has to be set before this call.
    demoCmd->add_option("-o,--output", demo.outputDir, "directory for koshadow-demo.png")
        ->capture_default_str();
    demoCmd->add_option("-j,--jobs", demo.jobs, "shadows made at once (default: one per core)");
    demoCmd->add_flag("-q,--quiet", demo.quiet, "print nothing on success");
    demoCmd->footer(
        "The sheet shows the seven shadow types made with the soft engine, and one made with the pyramid "
        "engine, each labelled.");

    ServeOptions serve;
    CLI::App* serveCmd = app.add_subcommand("serve", "serve the browser page on 127.0.0.1");
    AddServeOptions(*serveCmd, serve);

    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must come before the ParseError one. Otherwise --help would end as a usage error.
    // For these, app.exit prints the text and returns 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Complain(e.what());
        std::fprintf(stderr, "Run 'koshadow --help' for usage.\n");
        // Returned in place of app.exit's own code, so that a bad command line ends with the
        // tool's usage code.
        return kExitUsage;
    }

    // A value equal to the default can't show whether the user typed it, so the number of times an
    // option appeared is recorded beside it. The names must match those registered on each
    // subcommand, since count throws on an unknown one.
    make.shadow.xGiven = makeCmd->count("--x") > 0;
    make.shadow.yGiven = makeCmd->count("--y") > 0;
    predict.shadow.xGiven = predictCmd->count("--x") > 0;
    predict.shadow.yGiven = predictCmd->count("--y") > 0;
    // Either option counts as choosing an engine: --softness alone gives 0 + 1 > 0, which is true.
    // The sum is taken before the comparison.
    make.shadow.engineGiven = makeCmd->count("--engine") + makeCmd->count("--softness") > 0;
    predict.shadow.engineGiven = predictCmd->count("--engine") + predictCmd->count("--softness") > 0;
    make.colorGiven = makeCmd->count("--color") > 0;
    make.opacityGiven = makeCmd->count("--opacity") > 0;

    // Installed after parsing, so help and usage errors return without it, and before a command
    // can begin to write.
    InstallStopHandlers();
    int code = kExitUsage;
    // An exception that escapes a command becomes a message and kExitFailed here, so the flush and
    // the stop check below still run.
    try {
        if (*makeCmd) code = RunMake(make);
        if (*predictCmd) code = RunPredict(predict);
        if (*boundsCmd) code = RunBounds(bounds);
        if (*demoCmd) code = RunDemo(demo);
        if (*serveCmd) code = RunServe(serve);
    } catch (const std::exception& e) {
        Complain(std::string("internal error: ") + e.what());
        code = kExitFailed;
    }
    // A null argument flushes every open output stream, so buffered text is out before
    // EndByStopSignal takes over.
    std::fflush(nullptr);
    // A stop outranks the command's own result, even a success: after SIGTERM (15) the help
    // promises 128 + 15 = 143.
    if (StopSignal() != 0) return EndByStopSignal();
    return code;
}
