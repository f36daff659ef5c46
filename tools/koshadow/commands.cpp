#include "commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <new>
#include <set>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "image/codec.h"
#include "image/image_file.h"
#include "image/row_reader.h"
#include "image/row_window.h"
#include "library_call/forecast.h"
#include "picture/backdrop.h"
#include "picture/composite.h"
#include "picture/shadow_text.h"
#include "item/item_check.h"
#include "item/item_maker.h"
#include "item/item_params.h"
#include "item/item_record.h"
#include "item/manifest.h"
#include "bare_record.h"
#include "item_key.h"
#include "koshadow_threads.h"
#include "library_call/library_call.h"
#include "library_call/placement.h"
#include "library_call/reflection_call.h"
#include "memory_budget.h"
#include "memory_reserve.h"
#include "output_target.h"
#include "parallel.h"
#include "progress.h"
#include "signals.h"

namespace kocli {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace ko::host;

void Complain(const std::string& message) {
    std::fprintf(stderr, "koshadow: %s\n", message.c_str());
    std::fflush(stderr);
}

namespace {

enum class Status { kOk, kFailed, kCancelled };

// What one image gave: a line for the report stream (or the JSON record it
// is made from), one for standard error, and the fault for a JSON failure
// record.
struct ItemResult {
    Status status = Status::kOk;
    bool skipped = false;  // up to date, left as it was
    std::string out;
    nlohmann::json record;
    std::string err;
    std::string fault;
    std::string output;  // the output's name, once known
    size_t line = 0;     // the manifest line whose parameters failed
    double seconds = 0;
    bool outOfMemory = false;  // failed for want of memory: the lines are made later
};

// Records a failure for want of memory without asking for any: what the
// result held is dropped, and its lines are made once the image's memory
// is back.
void FailOutOfMemory(ItemResult& r) noexcept {
    r.status = Status::kFailed;
    r.outOfMemory = true;
    r.out.clear();
    r.err.clear();
    r.fault.clear();  // the record is replaced when the lines are made
}

// Adds a line for standard error to what the image reports.
void Note(ItemResult& r, const std::string& line) {
    r.err += (r.err.empty() ? "" : "\n") + line;
}

void Fail(ItemResult& r, const std::string& file, const std::string& fault) {
    if (fault == kCancelled) {
        r.status = Status::kCancelled;
        r.fault = fault;
        return;
    }
    r.status = Status::kFailed;
    r.fault = fault;
    Note(r, "koshadow: " + file + ": " + fault);
}

// A record as one line. A name that is not UTF-8 (a file name's bytes
// may be anything) has its stray bytes shown as U+FFFD rather than failing
// the record.
std::string Dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json FailureRecord(const std::string& input, const std::string& error, int exitCode) {
    return json{{"input", input}, {"error", error}, {"exit", exitCode}};
}

bool ProgressWanted(const InputOptions& in) {
    return !in.quiet && (in.progress || StderrIsTerminal());
}

// Seconds, to the microsecond.
double Seconds(std::chrono::steady_clock::duration d) {
    return std::round(std::chrono::duration<double>(d).count() * 1e6) / 1e6;
}

// Runs work over the images on the chosen threads, printing each image's
// lines in command-line order on `report` (stdout, or stderr when an image
// goes to standard output), and works out the exit code. With `summary`
// the JSON records also state each item's status and time taken, and a
// summary of the run ends them.
int RunItems(const InputOptions& in, ProgressBar& bar, std::FILE* report,
             const std::function<void(size_t, ItemResult&)>& work, bool summary = false) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<ItemResult> results(in.images.size());
    bool failed = false, cancelled = false;
    InstallMemoryReserve();
    size_t done = 0, skipped = 0, failures = 0;
    RunInOrder(
        in.images.size(), ResolveJobs(in.jobs, in.images.size()),
        [&](size_t i) {
            RefillMemoryReserve();
            const auto t0 = std::chrono::steady_clock::now();
            try {
                work(i, results[i]);
            } catch (const std::bad_alloc&) {
                FailOutOfMemory(results[i]);
            } catch (const std::exception& e) {
                try {
                    Fail(results[i], in.images[i], e.what());
                } catch (...) {
                    FailOutOfMemory(results[i]);
                }
            }
            results[i].seconds = Seconds(std::chrono::steady_clock::now() - t0);
            bar.Done(i);
        },
        [&](size_t i) {
            ItemResult& r = results[i];
            if (r.status == Status::kCancelled) cancelled = true;
            if (r.status == Status::kFailed) failed = true;
            ++(r.status != Status::kOk ? failures : r.skipped ? skipped : done);
            const RecordScope scope;
            try {
                if (in.json && !scope.Ready()) throw std::bad_alloc();
                if (r.outOfMemory) Fail(r, in.images[i], "out of memory");
                if (!r.err.empty()) bar.Print(stderr, r.err);
                if (in.json && (r.status != Status::kOk || !r.record.is_null())) {
                    json j = std::move(r.record);
                    if (r.status != Status::kOk) {
                        j = FailureRecord(in.images[i], r.fault,
                                          r.status == Status::kFailed ? kExitFailed : StopExitCode());
                        if (r.line) j["line"] = r.line;
                        if (summary && !r.output.empty()) j["output"] = r.output;
                    }
                    if (summary) {
                        j["status"] = r.status != Status::kOk ? "failed" : r.skipped ? "skipped" : "done";
                        j["time"] = r.seconds;
                    }
                    r.out = Dump(j);
                }
                if (!r.out.empty()) bar.Print(report, r.out);
            } catch (...) {
                // Even the line could not be made: the fixed words, with no
                // memory asked for, and the item counts as failed.
                if (r.status == Status::kOk) {
                    --(r.skipped ? skipped : done);
                    ++failures;
                }
                failed = true;
                bar.Finish();
                PutOutOfMemoryLine(in.images[i].c_str());
                if (in.json)
                    PutOutOfMemoryRecord(report, in.images[i].c_str(), kExitFailed, summary, r.seconds);
            }
            r = ItemResult{};
        },
        g_cancel, [] { ReleaseMemoryReserve(); });
    bar.Finish();
    if (summary && in.json) {
        const double wall = Seconds(std::chrono::steady_clock::now() - start);
        const RecordScope scope;
        try {
            if (!scope.Ready()) throw std::bad_alloc();
            const json total{{"done", done}, {"skipped", skipped}, {"failed", failures}, {"wall", wall}};
            std::fprintf(report, "%s\n", json{{"summary", total}}.dump().c_str());
        } catch (const std::bad_alloc&) {
            std::fprintf(report,
                         "{\"summary\":{\"done\":%zu,\"failed\":%zu,\"skipped\":%zu,\"wall\":%.6f}}\n", done,
                         failures, skipped, wall);
        }
        std::fflush(report);
    }
    if (cancelled || g_cancel.load()) {
        Complain("cancelled");
        return StopExitCode();
    }
    return failed ? kExitFailed : kExitOk;
}

// Reads image i and takes its mask; check sees the image's size first.
// The reading moves the bar, when given, over the image's share from 0 to
// readShare.
bool LoadMask(const InputOptions& in, const CheckedInput& c, size_t i, const HeaderCheck& check, Image& image,
              std::vector<uint8_t>& mask, ItemResult& r, ProgressBar* bar = nullptr, double readShare = 0) {
    CodecContext ctx;
    ctx.cancel = &g_cancel;
    ctx.checkHeader = check;
    ctx.acceptDamaged = in.acceptDamaged;
    if (bar) ctx.progress = [bar, i, readShare](double f) { bar->Advance(i, f * readShare); };
    const std::string err = ReadImage(in.images[i], in.maxPixels, image, ctx);
    if (!err.empty()) {
        Fail(r, in.images[i], err);
        return false;
    }
    for (const std::string& note : ctx.notes) Note(r, "koshadow: " + in.images[i] + ": note: " + note);
    for (const std::string& w : ctx.warnings) Note(r, "koshadow: " + in.images[i] + ": warning: " + w);
    if (!ctx.damage.empty())
        Note(r, "koshadow: " + in.images[i] + ": warning: " + ctx.damage + "; read as far as it goes");
    mask = ExtractMask(image, c.source, c.key, static_cast<int>(in.tolerance), c.keepDepth, &g_cancel);
    if (g_cancel.load()) {
        Fail(r, in.images[i], kCancelled);
        return false;
    }
    return true;
}

// The header check of the commands that only read: the picture and its
// mask (and with scans, a scan of its content) must fit the memory limit,
// and wait for their share of the run's.
HeaderCheck ReadOnlyCheck(uint64_t maxMemory, Admission& admission, bool scans = true) {
    return [maxMemory, &admission, scans](int32_t w, int32_t h, int depth) {
        const uint64_t peak = ReadPeakBytes(w, h, depth, scans);
        std::string err = CheckMemory(peak, maxMemory);
        if (err.empty() && !admission.Take(peak, g_cancel)) err = kCancelled;
        return err;
    };
}

// Whether a name is one that the tool gives its own outputs: NAME.shadow.EXT.
bool IsOwnOutputName(const std::string& input) {
    if (input == "-") return false;
    const std::string name = fs::path(input).filename().string();
    const size_t at = name.find(".shadow.");
    return at != std::string::npos && at > 0 && at + 8 < name.size();
}

// NAME.shadow.EXT; with keepExtension the input's extension stays in
// NAME, so that a.jpg and a.png give a.jpg.shadow.png and a.png.shadow.png.
fs::path DefaultName(const fs::path& input, Format format, bool keepExtension = false) {
    fs::path stem = input.filename();
    if (stem.has_extension() && !keepExtension) stem = stem.stem();
    return fs::path(stem.string() + ".shadow" + ExtensionOf(format));
}

// The format an output is written in: --format, else the name's extension.
std::string OutputFormat(const OutputTarget& target, const std::string& format, Format& f) {
    const bool stream = target.kind != TargetKind::kFile;
    const Format named = IsStdoutName(target.name)
                             ? Format::kUnknown
                             : FormatOfExtension(fs::path(target.name).extension().string());
    if (!format.empty()) {
        f = FormatOfName(format);
        if (!CanWrite(f)) return "'" + format + "' is not a format written: allowed " + WritableFormats();
        if (named != Format::kUnknown && named != f)
            return target.name + ": the name says " + FormatName(named) + " but --format says " +
                   FormatName(f);
        return {};
    }
    f = named;
    if (f != Format::kUnknown && !CanWrite(f))
        return target.name + ": " + FormatName(f) + " is read but not written: give a name or --format of " +
               WritableFormats();
    if (f != Format::kUnknown) return {};
    if (stream) {  // standard output, a pipe or a device: PNG unless --format says otherwise
        f = Format::kPng;
        return {};
    }
    return target.name + ": cannot tell the format from the name: use .png, .jpg, .webp, .tif" +
           (CanWrite(Format::kAvif) ? " or .avif" : "") + ", or give --format";
}

// A path's identity for comparing: absolute, with . and .. and links
// resolved as far as the path exists.
fs::path Identity(const fs::path& p) {
    std::error_code ec;
    fs::path id = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : id;
}

// A file's device and inode, when it exists: the same for every name of it.
using FileId = std::pair<uint64_t, uint64_t>;
bool IdOf(const fs::path& p, FileId& id) {
#if defined(_WIN32)
    (void)p;
    (void)id;
    return false;  // names alone are compared
#else
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
#endif
}

// The inputs by file and by resolved name, to find the one a target would
// overwrite in O(log n) rather than by comparing every pair.
class InputIndex {
  public:
    bool Add(const std::vector<ManifestItem>& items) {
        ids_.resize(items.size());
        hasId_.assign(items.size(), 0);
        names_.resize(items.size());
        for (size_t k = 0; k < items.size(); ++k) {
            if (g_cancel.load()) return false;
            if (items[k].input == "-" || !items[k].fault.empty()) continue;
            const fs::path in(items[k].input);
            if (IdOf(in, ids_[k])) {
                hasId_[k] = 1;
                byId_.emplace(ids_[k], k);
            }
            names_[k] = Identity(in);
            byName_.emplace(names_[k], k);
        }
        return true;
    }
    // The input (i itself first) that is the file `target`, named `name`
    // when resolved; false when there is none.
    bool Find(size_t i, const fs::path& target, const fs::path& name, size_t& k) const {
        FileId id{};
        const bool exists = IdOf(target, id);
        if ((exists && hasId_[i] && ids_[i] == id) || (!names_[i].empty() && names_[i] == name)) {
            k = i;
            return true;
        }
        if (exists)
            if (const auto it = byId_.find(id); it != byId_.end()) return k = it->second, true;
        if (const auto it = byName_.find(name); it != byName_.end()) return k = it->second, true;
        return false;
    }

  private:
    std::vector<FileId> ids_;
    std::vector<char> hasId_;
    std::vector<fs::path> names_;
    std::map<FileId, size_t> byId_;
    std::map<fs::path, size_t> byName_;
};

// A refusal found while planning: the line, and the input it concerns.
struct PlanError {
    std::string message;
    std::vector<size_t> inputs;
    bool cancelled = false;  // a stop came while planning
};

bool LooksLikeFileName(const std::string& output) {
    return fs::path(output).has_extension() && !fs::path(output).stem().empty();
}

// An item as the messages name it: its input, and its manifest line.
std::string Who(const ManifestItem& item) {
    return item.line ? item.input + " (manifest line " + std::to_string(item.line) + ")" : item.input;
}

// The format an item's default name is given: its own, else the command's.
Format FormatOf(const ManifestItem& item, Format command) {
    const Format own = item.format.empty() ? Format::kUnknown : FormatOfName(item.format);
    return own != Format::kUnknown ? own : command;
}

// The target of each input, checked and readied before any image is read:
// never an input, never two images to one target, each one writable. An
// item's own output is taken from -o when that names a directory.
bool PlanOutputs(const std::vector<ManifestItem>& items, const std::string& output, Format format,
                 std::vector<OutputTarget>& targets, PlanError& error) {
    targets.clear();
    std::error_code ec;
    const fs::path o = fs::path(output);
    const bool ownOutputs =
        std::any_of(items.begin(), items.end(), [](const ManifestItem& it) { return !it.output.empty(); });
    bool explicitDir =
        !output.empty() && (fs::is_directory(o, ec) || output.back() == '/' || output.back() == '\\');
    if (!output.empty() && !explicitDir && (items.size() > 1 || ownOutputs)) {
        bool fileLike = IsStdoutName(output) || LooksLikeFileName(output);
        fs::file_status st = fs::status(o, ec);
        if (fs::exists(st) && !fs::is_directory(st)) fileLike = true;
        if (fileLike && ownOutputs) {
            error.message = "-o " + output +
                            " is not a directory: the manifest's outputs are taken from -o, give a directory";
            return false;
        }
        if (fileLike) {
            error.message = std::to_string(items.size()) + " inputs (" + items[0].input + ", " +
                            items[1].input + (items.size() > 2 ? ", ..." : "") +
                            ") would all be written to one file, " + output +
                            ": give a directory (end -o with /) for several images";
            return false;
        }
        explicitDir = ownOutputs;
    }
    const bool toDir = !output.empty() && (items.size() > 1 || explicitDir);
    // The name an item without its own output gets; empty for the others.
    auto defaultPath = [&](size_t i, bool keepExtension) {
        const std::string& in = items[i].input;
        if (!items[i].output.empty() || (!output.empty() && !toDir) || (output.empty() && in == "-"))
            return fs::path();
        const fs::path name =
            DefaultName(fs::path(in == "-" ? "stdin" : in), FormatOf(items[i], format), keepExtension);
        return output.empty() ? fs::path(in).parent_path() / name : o / name;
    };
    // Inputs that differ only in their extension keep it in their names.
    std::map<fs::path, std::vector<size_t>> byName;
    for (size_t i = 0; i < items.size(); ++i)
        if (fs::path p = items[i].fault.empty() ? defaultPath(i, false) : fs::path(); !p.empty())
            byName[Identity(p)].push_back(i);
    std::vector<bool> keepExtension(items.size(), false);
    for (const auto& [name, group] : byName) {
        std::set<fs::path> kept;
        for (size_t i : group) kept.insert(Identity(defaultPath(i, true)));
        if (group.size() < 2 || kept.size() < group.size()) continue;  // refused below
        std::string names;
        for (size_t i : group) {
            keepExtension[i] = true;
            names += (names.empty() ? "" : ", ") + defaultPath(i, true).filename().string();
        }
        Complain("note: " + items[group[0]].input + " and " + std::to_string(group.size() - 1) +
                 (group.size() == 2 ? " other input" : " other inputs") + " would all be named " +
                 name.filename().string() + ": their outputs keep the input's extension (" + names + ")");
    }
    const auto stopped = [&error] {
        if (!g_cancel.load()) return false;
        error = {kCancelled, {}, true};
        return true;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        if (stopped()) return false;
        if (!items[i].fault.empty()) {  // refused alone: it fails when its turn comes
            targets.emplace_back();
            continue;
        }
        const std::string& in = items[i].input;
        fs::path out = defaultPath(i, keepExtension[i]);
        if (!items[i].output.empty()) {
            out = toDir ? o / items[i].output : fs::path(items[i].output);
        } else if (output.empty() && in == "-") {
            error = {
                "standard input (-) has no name to write its output beside: give -o (- for standard "
                "output)",
                {i}};
            return false;
        } else if (out.empty()) {
            out = o;
        }
        OutputTarget t;
        if (std::string err = ClassifyTarget(out.string(), t); !err.empty()) {
            error = {Who(items[i]) + " -> " + err, {i}};
            return false;
        }
        targets.push_back(t);
    }
    InputIndex inputs;
    if (!inputs.Add(items)) return stopped();
    // Standard input, when an item reads it, is a file too.
    FileId stdinId{};
    bool stdinIsFile = false;
#if !defined(_WIN32)
    if (std::any_of(items.begin(), items.end(), [](const ManifestItem& it) { return it.input == "-"; })) {
        struct stat st {};
        stdinIsFile = ::fstat(0, &st) == 0 && S_ISREG(st.st_mode);
        stdinId = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
#endif
    std::map<fs::path, size_t> seen;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (stopped()) return false;
        if (!items[i].fault.empty()) continue;
        const OutputTarget& t = targets[i];
        const fs::path name = t.kind == TargetKind::kStdout ? fs::path("/dev/stdout") : Identity(t.file);
        if (size_t k = 0; t.kind == TargetKind::kFile && inputs.Find(i, t.file, name, k)) {
            error.inputs = {i};
            error.message =
                k == i
                    ? Who(items[i]) + ": refusing to write the output over the input itself (" + t.name + ")"
                    : Who(items[i]) + " would be written to " + t.name + ", which is the input " +
                          Who(items[k]) + ": refusing to overwrite it";
            return false;
        }
        if (FileId id{}; stdinIsFile && t.kind == TargetKind::kFile && IdOf(t.file, id) && id == stdinId) {
            error = {Who(items[i]) + " -> " + t.name +
                         ": that is the file standard input reads: refusing to overwrite it",
                     {i}};
            return false;
        }
        // Two images into one file, one stream or standard output.
        const auto [it, fresh] = seen.emplace(name, i);
        if (!fresh) {
            error = {Who(items[it->second]) + " and " + Who(items[i]) + " would both be written to " + t.name,
                     {it->second, i}};
            return false;
        }
    }
    std::set<fs::path> dirs;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (stopped()) return false;
        if (!items[i].fault.empty()) continue;
        if (std::string err = PrepareTarget(targets[i]); !err.empty()) {
            error = {Who(items[i]) + " -> " + err, {i}};
            return false;
        }
        if (targets[i].kind == TargetKind::kFile) dirs.insert(Identity(TargetDirectory(targets[i])));
    }
    for (const fs::path& dir : dirs) RemoveStaleTemporaries(dir);
    return true;
}

// A refusal before the work: the line, and under --json a record for each
// input it concerns.
int RefuseUsage(const InputOptions& in, const PlanError& e) {
    if (e.cancelled) {
        Complain("cancelled");
        return StopExitCode();
    }
    Complain(e.message);
    if (in.json)
        for (size_t i : e.inputs) {
            json j = FailureRecord(in.images[i], e.message, kExitUsage);
            j["status"] = "failed";
            std::printf("%s\n", Dump(j).c_str());
        }
    std::fflush(stdout);
    return kExitUsage;
}

// The images given, then those of --manifest, and the share --shard takes.
std::string ListItems(MakeOptions& m, std::vector<ManifestItem>& items) {
    uint64_t index = 0, count = 1;
    if (!m.shard.empty())
        if (std::string err = ParseShard(m.shard, index, count); !err.empty()) return err;
    if (m.in.images.empty() && m.manifest.empty()) return "give the images, or --manifest FILE";
    if (m.manifest == "-" && std::count(m.in.images.begin(), m.in.images.end(), "-") > 0)
        return "standard input (-) can be read only once: as the manifest or as an image";
    for (std::string& input : m.in.images) {
        ManifestItem item;
        item.path = input;
        item.input = std::move(input);
        items.push_back(std::move(item));
    }
    if (!m.manifest.empty())
        if (std::string err = ReadManifest(m.manifest, items, &g_cancel); !err.empty()) return err;
    if (!m.shard.empty())
        std::erase_if(items, [&](const ManifestItem& it) { return ShardOf(it.input, count) != index; });
    // From here on an item is named by the file it reads.
    for (ManifestItem& it : items) it.input = it.path;
    m.in.images.clear();
    for (const ManifestItem& it : items) m.in.images.push_back(it.input);
    return {};
}

// What a run of make works from: the checked options, the items and where
// each goes.
struct MakeRun {
    MakeOptions m;
    std::vector<ManifestItem> items;
    CheckedInput input;
    CheckedItem common;  // the command's own options, checked
    std::vector<OutputTarget> targets;
    std::vector<Format> formats;
    // A manifest's item whose output cannot be written as asked fails alone.
    std::vector<std::string> outputFaults;
    MemoryBudget* budget = nullptr;  // the run's, shared by the images made at once
    int encodeThreads = 0;           // each image's share of the cores for its compression
    // With --skip-existing: the output folders' records of made outputs.
    std::unique_ptr<MadeOutputs> made = std::make_unique<MadeOutputs>();
};

// Every check of make's own options, in the order their complaints take.
std::string CheckMake(MakeRun& run) {
    MakeOptions& m = run.m;
    if (std::string err = CheckInput(m.in, run.input); !err.empty()) return err;
    return CheckItem(CommandOptions(m), run.common, m.in.maxPixels, &g_cancel);
}

// A batch leaves out the outputs of an earlier run, saying so.
void DropOwnOutputs(MakeRun& run) {
    if (run.items.size() < 2) return;
    std::vector<std::string> skipped;
    std::erase_if(run.items, [&](const ManifestItem& it) {
        if (!IsOwnOutputName(it.input)) return false;
        skipped.push_back(it.input);
        return true;
    });
    if (skipped.empty()) return;
    std::string names;
    for (size_t i = 0; i < skipped.size() && i < 3; ++i) names += (i ? ", " : "") + skipped[i];
    if (skipped.size() > 3) names += ", ...";
    Complain("skipping " + std::to_string(skipped.size()) +
             (skipped.size() == 1 ? " input named" : " inputs named") +
             " like this tool's outputs (*.shadow.*): " + names);
    run.m.in.images.clear();
    for (const ManifestItem& it : run.items) run.m.in.images.push_back(it.input);
}

// Where each item goes and in which format; 0 to go on, or the exit code.
int PlanMake(MakeRun& run) {
    const MakeOptions& m = run.m;
    const Format defaultFormat = m.format.empty() ? Format::kPng : FormatOfName(m.format);
    for (ManifestItem& it : run.items)
        if (it.params.is_object() && it.params.contains("format") && it.params["format"].is_string())
            it.format = it.params["format"].get<std::string>();
    if (PlanError e; !PlanOutputs(run.items, m.output, defaultFormat, run.targets, e))
        return RefuseUsage(m.in, e);
    run.formats.assign(run.targets.size(), Format::kPng);
    run.outputFaults.assign(run.targets.size(), std::string());
    for (size_t i = 0; i < run.targets.size(); ++i) {
        if (!run.items[i].fault.empty()) continue;
        PlanError e;
        const ManifestItem& item = run.items[i];
        const std::string& format = FormatOfName(item.format) != Format::kUnknown ? item.format : m.format;
        e.message = OutputFormat(run.targets[i], format, run.formats[i]);
        const bool background =
            !m.background.empty() || (item.params.is_object() && item.params.contains("background"));
        if (e.message.empty() && run.formats[i] == Format::kJpeg && !background && !m.shadowOnly)
            e.message =
                run.targets[i].name + ": JPEG has no alpha: give --background COLOR to lay the picture on";
        e.inputs = {i};
        if (!e.message.empty() && item.line)
            run.outputFaults[i] = "manifest line " + std::to_string(item.line) + ": " + e.message;
        else if (!e.message.empty())
            return RefuseUsage(m.in, e);
    }
    // No more images at once than the budget holds at their least: each
    // one's buffers, threads and their stacks take memory whatever its size.
    const uint64_t least = PeakBytes(1, 1, SHADOWPOS{0, 0, 1, 1}, false, m.shadowOnly);
    run.m.in.jobs =
        std::min<int64_t>(ResolveJobs(m.in.jobs, m.in.images.size()),
                          static_cast<int64_t>(std::max<uint64_t>(1, run.input.maxMemory / least)));
    // Images made at once share the cores for their compression.
    const int jobs = ResolveJobs(m.in.jobs, m.in.images.size());
    run.encodeThreads = std::max(1, static_cast<int>(koGetCoreCount()) / jobs);
    return kExitOk;
}

// The options of item i: a manifest item's own parameters over the
// command's, checked into own; null after a failure.
const CheckedItem* ShadowOfItem(const MakeRun& run, size_t i, CheckedItem& own, ItemResult& r) {
    const ManifestItem& item = run.items[i];
    if (item.params.is_null()) return &run.common;
    ItemOptions o = CommandOptions(run.m);
    std::string err = ApplyItemParams(item.params, o);
    if (err.empty()) err = CheckItem(o, own, run.m.in.maxPixels, &g_cancel, &run.common);
    if (err.empty()) return &own;
    r.line = item.line;
    Fail(r, run.m.in.images[i], "manifest line " + std::to_string(item.line) + ": " + err);
    return nullptr;
}

// With --skip-existing: true when the output is up to date and left as it
// is. itemKey is the key its record is to hold.
bool UpToDateOutput(const MakeRun& run, size_t i, const CheckedItem& s, std::string& itemKey, ItemResult& r) {
    const OutputTarget& target = run.targets[i];
    if (!run.m.skipExisting || target.kind != TargetKind::kFile) return false;
    if (const RecordScope scope; !scope.Ready()) throw std::bad_alloc();  // the key and placement are JSON
    const std::string& name = run.m.in.images[i];
    itemKey = ItemKey(name, KeyParams(s));
    json placement;
    if (!run.made->UpToDate(target.file, itemKey, &placement)) return false;
    r.skipped = true;
    if (run.m.in.json)
        r.record = json{{"input", name}, {"output", target.name}, {"placement", placement}};
    else if (!run.m.in.quiet)
        r.out = name + " -> " + target.name + " (up to date, skipped)";
    return true;
}

// One item of make, from its image to its output.
void MakeItem(const MakeRun& run, ProgressBar& bar, size_t i, ItemResult& r) {
    if (const ManifestItem& item = run.items[i]; !item.fault.empty()) {  // a line refused alone
        r.line = item.line;
        r.status = Status::kFailed;
        r.fault = run.m.in.images[i] + ": " + item.fault;
        r.err = "koshadow: " + r.fault;
        return;
    }
    const OutputTarget& target = run.targets[i];
    r.output = target.name;
    CheckedItem own;
    const CheckedItem* s = ShadowOfItem(run, i, own, r);
    if (!s) return;
    const std::string& name = run.m.in.images[i];
    if (!run.outputFaults[i].empty()) {
        r.line = run.items[i].line;
        return Fail(r, name, run.outputFaults[i]);
    }
    std::string itemKey;
    if (UpToDateOutput(run, i, *s, itemKey, r)) return;
    Admission admission(run.budget);
    ItemContext ctx;
    ctx.cancel = &g_cancel;
    ctx.maxPixels = run.m.in.maxPixels;
    ctx.maxMemory = run.input.maxMemory;
    ctx.acceptDamaged = run.m.in.acceptDamaged;
    ctx.encodeThreads = run.encodeThreads;
    ctx.admit = [&admission](uint64_t bytes) { return admission.Take(bytes, g_cancel); };
    ctx.progress = [&bar, i](double f) { bar.Advance(i, f); };
    ctx.shadowProgress = bar.Info(i, kItemRead, kItemShadow);
    ctx.write = [&target](const std::function<std::string(std::FILE*)>& encode) {
        return WriteOutput(target, encode);
    };
    const ItemReport made = MakeItemFile(*s, name, target.name, run.formats[i], ctx);
    const RecordScope scope;
    if (run.m.in.json && !scope.Ready()) throw std::bad_alloc();
    for (const std::string& note : made.notes) Note(r, "koshadow: " + note);
    if (!made.error.empty()) return Fail(r, made.errorAtOutput ? target.name : name, made.error);
    const SHADOWPOS& pos = made.placement;
    if (!itemKey.empty() &&
        !run.made->Made(target.file, itemKey, Rect(pos.nLeft, pos.nTop, pos.nWidth, pos.nHeight)))
        Note(r, "koshadow: " + target.name + ": cannot read it back to record it for --skip-existing");
    if (run.m.in.json) {
        json j{{"input", name}, {"output", target.name}, {"params", made.params}};
        AddLayout(j, pos, made.imageWidth, made.imageHeight, made.layout);
        j["shadowOnly"] = run.m.shadowOnly;
        j["format"] = FormatName(made.format);
        j["channels"] = made.channels;
        j["depth"] = made.depth;  // as written; the input's beside it
        j["inputDepth"] = made.inputDepth;
        if (made.lean) j["lean"] = true;
        r.record = std::move(j);
    } else if (!run.m.in.quiet && (name != "-" || target.kind != TargetKind::kStdout)) {
        // A pipe through the tool needs no line beside the picture.
        r.out = (name == "-" ? std::string("standard input") : name) + " -> " + target.name;
    }
}

}  // namespace

int RunMake(const MakeOptions& options) {
    MakeRun run;
    run.m = options;
    std::string err = ListItems(run.m, run.items);
    if (err == kCancelled) {
        Complain("cancelled");
        return StopExitCode();
    }
    if (err.empty()) err = CheckMake(run);
    if (!err.empty()) {
        Complain(err);
        return kExitUsage;
    }
    if (run.items.empty()) return kExitOk;  // a shard without images
    DropOwnOutputs(run);
    if (run.items.empty()) return kExitOk;
    for (const std::string& phrase : IgnoredOptions(run.m, run.common.req))
        Complain("warning: " + phrase + (run.m.in.json ? "; left out of the JSON record" : ""));
    if (const int code = PlanMake(run); code != kExitOk) return code;
    const bool toStdout = std::any_of(run.targets.begin(), run.targets.end(),
                                      [](const OutputTarget& t) { return t.kind == TargetKind::kStdout; });
    ProgressBar bar(ProgressWanted(run.m.in), run.m.in.images.size(), run.m.in.progress);
    MemoryBudget budget(run.input.maxMemory);
    run.budget = &budget;
    const int code = RunItems(
        run.m.in, bar, toStdout ? stderr : stdout, [&](size_t i, ItemResult& r) { MakeItem(run, bar, i, r); },
        true);
    run.made->Flush();
    return code;
}

int RunPredict(const PredictOptions& p) {
    ItemOptions o;
    o.shadow = p.shadow;
    o.style = p.style;
    o.color = p.color;
    o.opacity = p.opacity;
    o.mask = p.in.mask;
    o.shadowOnly = p.shadowOnly;
    CheckedItem shadowOf;
    CheckedInput input;
    for (const std::string& err : {CheckInput(p.in, input), ResolveShadow(o, shadowOf)})
        if (!err.empty()) {
            Complain(err);
            return kExitUsage;
        }
    input.source = shadowOf.source;
    const ShadowRequest& req = shadowOf.req;
    std::optional<REFLECTION> reflection;
    if (!p.reflection.empty()) {
        REFLECTION look{};
        std::string err = ParseReflection(p.reflection, look);
        if (err.empty() && (PaintsWholePicture(req) || p.shadowOnly || input.source == MaskSource::kKey))
            err =
                "--reflection lays the object's mirror image under it: not with a list, a preset of two, an "
                "inner shadow, --shadow-only or --mask key";
        if (!err.empty()) {
            Complain(err);
            return kExitUsage;
        }
        reflection = look;
    }
    const uint64_t maxMemory = input.maxMemory;
    // A style is placed by making it: its memory is that of the mask alone.
    const auto check = [&req, maxMemory](Admission& admission) -> HeaderCheck {
        if (!req.style) return ReadOnlyCheck(maxMemory, admission, req.IsFloor());
        return [&req, maxMemory, &admission](int32_t w, int32_t h, int depth) {
            Forecast f;
            if (!ForecastImage(w, h, req, true, f, depth))
                return std::string("the shadow cannot be placed at this size");
            std::string err = CheckMemory(f.peakBytes, maxMemory);
            if (err.empty() && !admission.Take(f.peakBytes, g_cancel)) err = kCancelled;
            return err;
        };
    };
    ProgressBar bar(false, p.in.images.size());
    MemoryBudget budget(input.maxMemory);
    return RunItems(p.in, bar, stdout, [&](size_t i, ItemResult& r) {
        const std::string& name = p.in.images[i];
        Image image;
        std::vector<uint8_t> mask;
        Admission admission(&budget);
        if (!LoadMask(p.in, input, i, check(admission), image, mask, r)) return;
        const RecordScope scope;
        if (p.in.json && !scope.Ready()) throw std::bad_alloc();
        SHADOWPOS pos{};
        if (std::string err = PlaceShadow(image, mask, req, pos); !err.empty()) return Fail(r, name, err);
        int32_t imageWidth = image.width, imageHeight = image.height;
        if (reflection) {
            // make lays the object with its reflection over the shadow, a
            // picture placed by the library's prediction.
            int32_t left = 0;
            if (std::string err = PlaceReflection(image, *reflection, &left, &imageWidth, &imageHeight);
                !err.empty())
                return Fail(r, name, err);
            pos.nLeft += left;
        }
        const Layout layout = CanvasOf(imageWidth, imageHeight, pos, PaintsWholePicture(req), p.shadowOnly);
        if (p.in.json) {
            json j{{"input", name}, {"params", FullParams(shadowOf, p.shadowOnly)}};
            AddLayout(j, pos, imageWidth, imageHeight, layout);
            j["shadowOnly"] = p.shadowOnly;
            r.out = Dump(j);
        } else {
            r.out = name + ": shadow " + std::to_string(pos.nWidth) + " x " + std::to_string(pos.nHeight) +
                    " at (" + std::to_string(pos.nLeft) + ", " + std::to_string(pos.nTop) + "); canvas " +
                    std::to_string(layout.width) + " x " + std::to_string(layout.height) + ", image at (" +
                    std::to_string(layout.imageLeft) + ", " + std::to_string(layout.imageTop) + ")";
        }
    });
}

int RunBounds(const InputOptions& in) {
    CheckedInput input;
    if (const std::string err = CheckInput(in, input); !err.empty()) {
        Complain(err);
        return kExitUsage;
    }
    ProgressBar bar(false, in.images.size());
    MemoryBudget budget(input.maxMemory);
    return RunItems(in, bar, stdout, [&](size_t i, ItemResult& r) {
        const std::string& name = in.images[i];
        Image image;
        std::vector<uint8_t> mask;
        Admission admission(&budget);
        if (!LoadMask(in, input, i, ReadOnlyCheck(input.maxMemory, admission), image, mask, r)) return;
        const RecordScope scope;
        if (in.json && !scope.Ready()) throw std::bad_alloc();
        SHADOWPOS b{};
        if (std::string err = ContentBounds(mask, image.width, image.height, b); !err.empty())
            return Fail(r, name, err);
        const bool empty = std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0; });
        if (in.json) {
            json j{{"input", name},
                   {"width", image.width},
                   {"height", image.height},
                   {"content", Rect(b.nLeft, b.nTop, b.nWidth, b.nHeight)},
                   {"empty", empty}};
            r.out = Dump(j);
        } else {
            r.out = name + ": content " + std::to_string(b.nWidth) + " x " + std::to_string(b.nHeight) +
                    " at (" + std::to_string(b.nLeft) + ", " + std::to_string(b.nTop) + ")" +
                    (empty ? " (no object pixels: the whole image counts)" : "");
        }
    });
}

}  // namespace kocli
