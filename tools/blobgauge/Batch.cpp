#include "Batch.h"

#include "Errors.h"
#include "OutputFile.h"
#include "Values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace blobgauge {

namespace {

bool IsImageName(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::set<std::string> kTypes = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pgm", ".ppm", ".pnm"};
    return kTypes.count(ext) != 0;
}

std::vector<InputImage> ImagesInFolder(const fs::path& folder) {
    std::vector<InputImage> images;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && IsImageName(it->path()))
            images.push_back({it->path().string(), it->path().lexically_relative(folder).string()});
    }
    std::sort(images.begin(), images.end(), [](const InputImage& a, const InputImage& b) { return a.path < b.path; });
    return images;
}

// Set by SIGINT and SIGTERM: no new image is started, and what is measured is written out.
std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) { g_interrupted.store(true); }

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The outcome of one image.
struct Outcome {
    bool done = false;
    bool ok = false;
    ImageResult result;
    std::string error;
};

// A file name in a per-image output folder: the input's relative name with another extension,
// made unique within the run.
class OutputNames {
public:
    OutputNames(std::string folder, std::string extension) : m_folder(std::move(folder)), m_extension(std::move(extension)) {}
    std::string For(const InputImage& image) {
        fs::path base = fs::path(image.relativeName).replace_extension();
        std::string name = base.string() + m_extension;
        for (int k = 2; !m_used.insert(name).second; ++k) name = base.string() + "-" + std::to_string(k) + m_extension;
        return (fs::path(m_folder) / name).string();
    }

private:
    std::string m_folder, m_extension;
    std::set<std::string> m_used;
};

const char* ExtensionOf(Format format) {
    switch (format) {
        case Format::Json: return ".json";
        case Format::Table: return ".txt";
        default: return ".csv";
    }
}

// Writes the outcomes in order: one table for the whole run (with a "File" column or as JSON
// lines), or one file per image.
class ResultSink {
public:
    explicit ResultSink(const BatchSettings& batch) : m_batch(batch) {
        if (!batch.output.empty() && batch.outputDir.empty()) m_file = std::make_unique<OutputFile>(batch.output);
    }

    void Write(const ImageResult& result, const std::string& perImagePath) {
        if (!m_batch.outputDir.empty()) {
            fs::create_directories(fs::path(perImagePath).parent_path());
            OutputFile file(perImagePath);
            WriteResult(result, m_batch.format, file.Stream());
            file.Commit();
        } else if (!m_batch.batch) {
            WriteResult(result, m_batch.format, Stream());
        } else {
            WriteBatchRows(result);
        }
        Stream().flush();
        ++m_written;
    }

    // Keeps the output file (the rows of every image written so far) unless nothing was measured.
    void Finish() {
        if (m_file && m_written > 0) m_file->Commit();
        std::cout.flush();
    }

private:
    std::ostream& Stream() { return m_file ? m_file->Stream() : std::cout; }

    void WriteBatchRows(const ImageResult& result) {
        if (m_batch.format == Format::Json) {
            std::ostringstream doc;
            WriteResult(result, Format::Json, doc);
            Stream() << nlohmann::json::parse(doc.str()).dump() << '\n';  // one line per image
            return;
        }
        ImageResult withFile = result;
        withFile.columns.insert(withFile.columns.begin(), ResultColumn{"File", TQT_RDT_INT, -1});
        std::vector<std::string> header;
        for (const auto& column : withFile.columns) header.push_back(column.name);
        std::vector<std::vector<std::string>> rows;
        for (const auto& row : result.rows) {
            rows.push_back({result.imageName});
            for (std::size_t c = 0; c < row.size(); ++c) rows.back().push_back(CellText(result.columns[c], row[c]));
        }
        if (m_batch.format == Format::Table) {
            WriteTexts(header, rows, Format::Table, Stream());
            Stream() << '\n';
            return;
        }
        std::ostringstream text;
        WriteTexts(header, rows, Format::Csv, text);
        const std::string csv = text.str();
        Stream() << (m_headerWritten ? csv.substr(csv.find('\n') + 1) : csv);
        m_headerWritten = true;
    }

    const BatchSettings& m_batch;
    std::unique_ptr<OutputFile> m_file;
    bool m_headerWritten = false;
    int m_written = 0;
};

class Progress {
public:
    Progress(bool enabled, std::size_t total) : m_enabled(enabled), m_total(total) {}
    void Update(std::size_t done) {
        if (!m_enabled) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const double rate = seconds > 0 ? done / seconds : 0.0;
        const double left = rate > 0 ? (m_total - done) / rate : 0.0;
        std::fprintf(stderr, "\r%zu/%zu images, %.1f images/s, %d:%02d left ", done, m_total, rate,
                     static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        if (done == m_total) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool m_enabled;
    std::size_t m_total;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace

std::vector<InputImage> ExpandInputs(const std::vector<std::string>& arguments) {
    std::vector<InputImage> images;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            for (InputImage& image : ImagesInFolder(argument)) images.push_back(std::move(image));
        } else {
            images.push_back({argument, fs::path(argument).filename().string()});
        }
    }
    return images;
}

Shard ParseShard(const std::string& text) {
    const std::vector<std::string> parts = Split(text, '/');
    const auto k = parts.size() == 2 ? ParseInteger(parts[0]) : std::nullopt;
    const auto n = parts.size() == 2 ? ParseInteger(parts[1]) : std::nullopt;
    if (!k || !n || *n < 1 || *k < 1 || *k > *n || *n > 1000000)
        throw UsageError("--shard \"" + text + "\": expected K/N with 1 <= K <= N");
    return {static_cast<int>(*k), static_cast<int>(*n)};
}

std::vector<InputImage> ShardOf(const std::vector<InputImage>& images, const Shard& shard) {
    const std::size_t n = images.size(), parts = static_cast<std::size_t>(shard.count);
    const std::size_t k = static_cast<std::size_t>(shard.index) - 1;
    return std::vector<InputImage>(images.begin() + static_cast<std::ptrdiff_t>(k * n / parts),
                                   images.begin() + static_cast<std::ptrdiff_t>((k + 1) * n / parts));
}

int RunBatch(const MeasureSettings& settings, const BatchSettings& batch) {
    const std::size_t total = batch.images.size();
    OutputNames tableNames(batch.outputDir, ExtensionOf(batch.format));
    OutputNames overlayNames(batch.overlayDir, ".png");
    std::vector<std::string> tablePaths(total), overlayPaths(total);
    for (std::size_t i = 0; i < total; ++i) {
        if (!batch.outputDir.empty()) tablePaths[i] = tableNames.For(batch.images[i]);
        if (!batch.overlayDir.empty()) {
            overlayPaths[i] = overlayNames.For(batch.images[i]);
            std::error_code ignored;  // a folder that cannot be made fails the image's write, reported then
            fs::create_directories(fs::path(overlayPaths[i]).parent_path(), ignored);
        } else if (!batch.overlay.empty()) overlayPaths[i] = batch.overlay;
    }

    // Each worker owns a gauge; gauges share nothing. At most `window` images are in flight ahead
    // of the writer, so memory stays bounded however long the list is.
    std::vector<Outcome> outcomes(total);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t nextToStart = 0, written = 0;
    const std::size_t jobs = static_cast<std::size_t>(std::max(1, batch.jobs));
    const std::size_t window = 4 * jobs;
    std::vector<std::unique_ptr<CTqBlobGauge>> gauges;
    for (std::size_t w = 0; w < std::min(jobs, std::max<std::size_t>(total, 1)); ++w) {
        gauges.push_back(std::make_unique<CTqBlobGauge>());
        ConfigureGauge(*gauges.back(), settings);
    }
    InstallInterruptHandlers();

    auto work = [&](CTqBlobGauge& gauge) {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return nextToStart >= total || nextToStart < written + window || g_interrupted; });
                if (nextToStart >= total || g_interrupted) return;
                i = nextToStart++;
            }
            Outcome outcome;
            try {
                outcome.result = MeasureImage(gauge, batch.images[i].path, settings, overlayPaths[i]);
                outcome.ok = true;
            } catch (const std::exception& e) {
                outcome.error = e.what();
            }
            outcome.done = true;
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[i] = std::move(outcome);
            changed.notify_all();
        }
    };
    ResultSink sink(batch);  // before any thread starts: opening the output file may fail
    Progress progress(batch.progress, total);
    std::vector<std::thread> threads;
    for (auto& gauge : gauges) threads.emplace_back(work, std::ref(*gauge));

    bool failed = false;
    for (std::size_t i = 0; i < total; ++i) {
        Outcome outcome;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!outcomes[i].done && !(g_interrupted && i >= nextToStart))
                changed.wait_for(lock, std::chrono::milliseconds(100));
            if (!outcomes[i].done) break;  // interrupted before this image was started
            outcome = std::move(outcomes[i]);
            written = i + 1;
            changed.notify_all();
        }
        if (outcome.ok) {
            try {
                sink.Write(outcome.result, tablePaths[i]);
            } catch (const std::exception& e) {
                outcome.ok = false;
                outcome.error = e.what();
            }
        }
        if (!outcome.ok) {
            std::fprintf(stderr, "%sblobgauge: error: %s\n", batch.progress ? "\n" : "", outcome.error.c_str());
            failed = true;
        }
        progress.Update(i + 1);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        nextToStart = total;  // workers that wait for room stop now
        changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    sink.Finish();
    if (g_interrupted) {
        std::fprintf(stderr, "blobgauge: interrupted after %zu of %zu images\n", written, total);
        return 130;
    }
    return failed ? kExitDataError : 0;
}

}  // namespace blobgauge
