// blobgauge: measures the blobs of image files from the shell.
//
//   blobgauge measure IMAGE [options]     segment, measure every selected item, print the table
//   blobgauge items                       the measure items of the catalogue
#include "Batch.h"
#include "Errors.h"
#include "OutputFile.h"
#include "Results.h"
#include "TqImageFiles.h"
#include "TqPipeline.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <sstream>
#include <filesystem>
#include <thread>
#include <algorithm>
#include <unistd.h>

#ifndef BLOBGAUGE_INSTALLED_CONFIG
#define BLOBGAUGE_INSTALLED_CONFIG "../share/tqblobgauge/"
#endif
#ifndef BLOBGAUGE_VERSION
#define BLOBGAUGE_VERSION "unknown"
#endif

namespace blobgauge {
namespace {

using tqpipe::ParseDouble;
using tqpipe::ParseInteger;
using tqpipe::Split;
using tqpipe::Trim;

bool IsFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The configuration shipped with the tool: beside the executable in the build tree, or in the
// installed data folder.
std::string ShippedConfigFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string exe(buffer, static_cast<std::size_t>(n));
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    for (const std::string& candidate : {folder, folder + BLOBGAUGE_INSTALLED_CONFIG})
        if (IsFile(candidate + "MIConfig.cfg")) return candidate;
    return "";
}

struct CommandLine {
    MeasureJob job;
    std::vector<std::string> inputs;
    std::string outputDir, overlay, overlayDir, shard;
    int jobs = 0;
    bool quiet = false;
    std::string configFolder, pluginFolder;
    std::string aoi, calibration, format, output;
    std::string maxImageBytes, maxMemory;
};

// A byte count: digits with an optional K, M, G or T (powers of 1024); above 0.
std::uint64_t ParseBytes(const std::string& text, const char* option) {
    std::string digits(Trim(text));
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
        const std::string units = "KMGT";
        if (const std::size_t k = units.find(last); k != std::string::npos) {
            unit = std::uint64_t(1) << (10 * (k + 1));
            digits.pop_back();
        }
    }
    const auto n = ParseInteger(digits);
    if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > UINT64_MAX / unit)
        throw UsageError(std::string(option) + " \"" + text + "\": expected a number of bytes above 0 (K, M, G, T allowed)");
    return static_cast<std::uint64_t>(*n) * unit;
}

CRect ParseAOI(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ',');
    long long v[4] = {};
    bool ok = parts.size() == 4;
    for (std::size_t k = 0; ok && k < 4; ++k) {
        const auto n = ParseInteger(parts[k]);
        ok = n && *n >= 0 && *n <= INT_MAX;
        if (ok) v[k] = *n;
    }
    if (!ok || v[2] == 0 || v[3] == 0 || v[0] + v[2] > INT_MAX || v[1] + v[3] > INT_MAX)
        throw UsageError("--aoi \"" + text + "\": expected X,Y,W,H with W and H above 0");
    return CRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                 static_cast<int>(v[1] + v[3]));
}

// Turns the options CLI11 collected into measure settings; throws UsageError.
void Resolve(CommandLine& cl) {
    tqpipe::Settings& s = cl.job.settings;
    const tqpipe::Files& f = cl.job.companions;
    if (!cl.aoi.empty()) s.aoiRect = ParseAOI(cl.aoi);
    if (!cl.calibration.empty()) {
        const auto c = ParseDouble(cl.calibration);
        if (!c || !std::isfinite(*c) || *c <= 0)
            throw UsageError("--calibration \"" + cl.calibration + "\": expected a positive number");
        const std::string problem = tqpipe::CalibrationProblem(*c);
        if (!problem.empty()) throw UsageError("--calibration \"" + cl.calibration + "\": " + problem);
        s.calibration = *c;
    }
    if (!cl.maxImageBytes.empty()) s.maxImageBytes = ParseBytes(cl.maxImageBytes, "--max-image-bytes");
    if (!cl.maxMemory.empty()) s.maxMemoryBytes = ParseBytes(cl.maxMemory, "--max-memory");
    if (cl.configFolder.empty()) {
        s.configFolder = ShippedConfigFolder();
    } else {
        s.configFolder = WithSlash(cl.configFolder);
        if (!IsFile(s.configFolder + "MIConfig.cfg"))
            throw UsageError("--config \"" + cl.configFolder + "\": no MIConfig.cfg in that folder");
    }
    if (!cl.pluginFolder.empty()) {
        if (!IsFolder(cl.pluginFolder)) throw UsageError("--plugins \"" + cl.pluginFolder + "\": not a folder");
        s.pluginFolder = WithSlash(cl.pluginFolder);
    }
    if (!f.mask.empty() && !f.labels.empty()) throw UsageError("--mask and --labels exclude each other");
    if (s.aoiRect && !f.aoiMask.empty()) throw UsageError("--aoi and --aoi-mask exclude each other");
}

Format OutputFormat(const std::string& name, bool toTerminal) {
    if (name.empty()) return toTerminal ? Format::Table : Format::Csv;
    if (name == "table") return Format::Table;
    if (name == "csv") return Format::Csv;
    if (name == "json") return Format::Json;
    throw UsageError("--format \"" + name + "\": expected table, csv or json");
}

void AddMeasureOptions(CLI::App& measure, CommandLine& cl) {
    tqpipe::Settings& s = cl.job.settings;
    tqpipe::Files& f = cl.job.companions;
    measure.add_option("IMAGE", cl.inputs, "Image files (PNG, JPEG, TIFF, PGM/PPM) or folders of them")->required();
    const char* seg = "Segmentation";
    measure.add_flag("--dark", s.dark, "Objects are darker than the background")->group(seg);
    measure.add_option("--threshold", s.threshold, "Intensity threshold 0-255 instead of Otsu's")
        ->check(CLI::Range(0, 255))
        ->group(seg);
    measure.add_option("--mask", f.mask, "Binary mask file: non-zero pixels are objects")->group(seg);
    measure.add_option("--labels", f.labels, "Label image file (8 or 16 bit): one object per label")->group(seg);
    measure.add_flag("--exclude-border", s.excludeBorder, "Leave out objects touching the image border")->group(seg);
    measure.add_option("--aoi", cl.aoi, "Area of interest X,Y,W,H in pixels")->group(seg);
    measure.add_option("--aoi-mask", f.aoiMask, "Area-of-interest mask file: non-zero pixels count")->group(seg);
    const char* gauge = "Gauge";
    measure.add_option("--calibration", cl.calibration, "Length of one pixel (default 1)")->group(gauge);
    measure.add_option("--config", cl.configFolder, "Folder holding MIConfig.cfg (default: the shipped one)")->group(gauge);
    measure.add_option("--plugins", cl.pluginFolder, "Plug-in folder (modules *.dll); none by default")->group(gauge);
    measure.add_option("--select", s.select, "Measure only these items or groups (comma-separated)")
        ->allow_extra_args(false)
        ->group(gauge);
    measure.add_option("--deselect", s.deselect, "Do not measure these items or groups (comma-separated)")
        ->allow_extra_args(false)
        ->group(gauge);
    measure.add_option("--bound", s.bounds, "ITEM=LOW:HIGH, either side empty; x,y for point items; repeatable")
        ->allow_extra_args(false)
        ->group(gauge);
    const char* out = "Output";
    measure.add_option("--format", cl.format, "table, csv or json (default: table on a terminal, else csv)")
        ->group(out);
    measure.add_option("--output,-o", cl.output, "Write to this file instead of standard output")->group(out);
    measure.add_option("--max-image-bytes", cl.maxImageBytes, "Largest decoded image accepted (default 1 GiB)")
        ->group(out);
    measure.add_option("--max-memory", cl.maxMemory,
                       "Memory for the images measured at once, pixels and objects (default: half the machine's)")
        ->group(out);
    measure.add_flag("--allow-special-files", s.specialFiles, "Read inputs that are FIFOs or devices (refused by default)")
        ->group(seg);
    measure.add_option("--output-dir", cl.outputDir, "Write one table per image into this folder")->group(out);
    measure.add_option("--overlay", cl.overlay, "Write a PNG picture of what was measured (one image)")->group(out);
    measure.add_option("--overlay-dir", cl.overlayDir, "Write one overlay PNG per image into this folder")->group(out);
    const char* batch = "Batches";
    measure.add_option("--jobs,-j", cl.jobs, "Images measured in parallel (default: hardware threads)")
        ->check(CLI::Range(1, 1024))
        ->group(batch);
    measure.add_option("--shard", cl.shard, "K/N: measure only the K-th of N parts of the sorted input list")
        ->group(batch);
    measure.add_flag("--quiet,-q", cl.quiet, "No progress line on a terminal")->group(batch);
}

BatchSettings BatchOf(const CommandLine& cl) {
    BatchSettings b;
    b.images = ExpandInputs(cl.inputs, &b.unreadable);
    for (const std::string& error : b.unreadable)
        if (b.images.empty()) throw DataError(error);
    if (b.images.empty()) throw DataError("no image files (png, jpg, tif, pgm, ppm) in the folders given");
    bool folders = false;
    for (const std::string& input : cl.inputs) folders = folders || IsFolder(input);
    b.batch = cl.inputs.size() > 1 || folders || !cl.shard.empty();
    if (!cl.shard.empty()) b.images = ShardOf(b.images, ParseShard(cl.shard));
    if (!cl.output.empty() && !cl.outputDir.empty()) throw UsageError("--output and --output-dir exclude each other");
    if (!cl.overlay.empty() && (b.batch || !cl.overlayDir.empty()))
        throw UsageError("--overlay \"" + cl.overlay + "\": one image only; use --overlay-dir for several");
    b.output = cl.output;
    b.outputDir = cl.outputDir;
    b.overlay = cl.overlay;
    b.overlayDir = cl.overlayDir;
    b.format = OutputFormat(cl.format, cl.output.empty() && cl.outputDir.empty() && ::isatty(STDOUT_FILENO));
    b.jobs = cl.jobs > 0 ? cl.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    b.progress = b.batch && !cl.quiet && ::isatty(STDERR_FILENO);
    return b;
}

int RunMeasure(CommandLine& cl) {
    Resolve(cl);
    const BatchSettings batch = BatchOf(cl);
    return RunBatch(cl.job, batch);
}

int RunItems(const std::string& configFolder, const std::string& formatName) {
    CommandLine cl;
    cl.configFolder = configFolder;
    Resolve(cl);
    const Format format = OutputFormat(formatName, ::isatty(STDOUT_FILENO));
    CTqBlobGauge gauge;
    gauge.Create(nullptr, cl.job.settings.configFolder.empty() ? nullptr : cl.job.settings.configFolder.c_str());
    TextTable list;
    list.header = {"ID", "Group", "Item", "Display name", "Type", "Description"};
    for (int k = 0; k < gauge.GetMICount(); ++k) {
        const CTqSegMIBase* item = gauge.GetMI(k);
        list.rows.push_back({std::to_string(item->GetID()), item->GetGroupName(), item->GetItemName(),
                             item->GetDispName(), TypeName(item->GetDataType()), item->GetDescription()});
    }
    if (format == Format::Json) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& row : list.rows) {
            nlohmann::json entry;
            for (std::size_t c = 0; c < list.header.size(); ++c) entry[list.header[c]] = row[c];
            entry["ID"] = std::stoi(row[0]);
            items.push_back(std::move(entry));
        }
        std::cout << items.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        WriteTexts(list, format, std::cout);
    }
    CheckWritten(std::cout, "standard output");
    return 0;
}

void InstallMessageHandler() {
    TqSetMessageHandler([](const char* text, unsigned, unsigned) {
        std::fprintf(stderr, "warning: %s\n", text);
        return 1;
    });
}

}  // namespace

int Main(int argc, char** argv) {
    CLI::App app("blobgauge: measure blobs in images (area, holes, perimeter, shape, diameters, radii, "
                 "bounding boxes, colour and intensity densities, area fraction).",
                 "blobgauge");
    app.set_version_flag("--version", BLOBGAUGE_VERSION);
    app.require_subcommand(1);
    CommandLine cl;
    CLI::App* measure = app.add_subcommand("measure", "Segment an image and measure its objects");
    AddMeasureOptions(*measure, cl);
    std::string itemsConfig, itemsFormat;
    CLI::App* items = app.add_subcommand("items", "List the measure items (ID, group, name, column, type, description)");
    items->add_option("--config", itemsConfig, "Folder holding MIConfig.cfg (default: the shipped one)");
    items->add_option("--format", itemsFormat, "table, csv or json");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "blobgauge: error: " << e.what() << "\n";
        return kExitUsageError;
    }
    InstallMessageHandler();
    try {
        if (*measure) return RunMeasure(cl);
        return RunItems(itemsConfig, itemsFormat);
    } catch (const UsageError& e) {
        std::cerr << "blobgauge: error: " << e.what() << "\n";
        return kExitUsageError;
    } catch (const std::bad_alloc&) {
        std::cerr << "blobgauge: error: out of memory\n";
        return kExitDataError;
    } catch (const std::exception& e) {  // DataError, ImageError
        std::cerr << "blobgauge: error: " << e.what() << "\n";
        return kExitDataError;
    }
}

}  // namespace blobgauge

#ifndef BLOBGAUGE_NO_MAIN  // the command-line fuzz harness compiles this file without it
int main(int argc, char** argv) { return blobgauge::Main(argc, argv); }
#endif
