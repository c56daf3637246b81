// The configuration reader: the bytes are MIConfig.cfg; the gauge is created from it and
// measures a small fixed scene of objects with holes, touching the border and of one pixel.
#include "TqPipeline.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A folder of this process for the configuration file, removed at exit.
const std::string& ConfigFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/tq-fuzz-config-XXXXXX";
        const char* made = mkdtemp(pattern);
        std::string path = made ? std::string(made) + "/" : std::string("/tmp/");
        static std::string removed = path;
        std::atexit([] {
            std::remove((removed + "MIConfig.cfg").c_str());
            rmdir(removed.c_str());
        });
        return path;
    }();
    return folder;
}

bgio::Raster Scene() {
    static const char* const kRows[] = {
        "##......#.",
        "##.####...",
        "...#..#.##",
        "...####.##",
        "#.........",
    };
    bgio::Raster raster;
    raster.width = 10;
    raster.height = 5;
    raster.channels = 3;
    raster.source = "scene";
    for (const char* row : kRows)
        for (int x = 0; x < raster.width; ++x)
            for (int c = 0; c < 3; ++c) raster.bytes.push_back(row[x] == '#' ? static_cast<std::uint8_t>(90 + 60 * c) : 10);
    return raster;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = ConfigFolder() + "MIConfig.cfg";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
    tqpipe::Settings settings;
    settings.configFolder = ConfigFolder();
    settings.threads = 1;
    static const bgio::Raster scene = Scene();
    try {
        tqpipe::Pipeline pipeline(settings);
        pipeline.Measure(scene);
    } catch (const tqpipe::UsageError&) {
    } catch (const tqpipe::DataError&) {
    }
    return 0;
}
