// Speed of the tool's PNG decoding, raster conversions, HSI and thresholding on 4096 × 4096 images.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTQ_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_image_files && build-bench/bench/bench_image_files
#include "SyntheticScene.h"
#include "TqImageFiles.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kSide = 4096;

bgio::Raster MakeRaster(int channels, int bits) {
    bgio::Raster raster;
    raster.width = raster.height = kSide;
    raster.channels = channels;
    raster.bits = bits;
    raster.maxValue = bits == 16 ? 65535u : 255u;
    const std::size_t count = raster.RowSamples() * kSide;
    if (bits == 16) raster.words.resize(count);
    else raster.bytes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint32_t>(i * 2654435761u >> 7);
        if (bits == 16) raster.words[i] = static_cast<std::uint16_t>(v);
        else raster.bytes[i] = static_cast<std::uint8_t>(v);
    }
    return raster;
}

void BM_ToColour(benchmark::State& state) {
    const bgio::Raster raster = MakeRaster(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(bgio::ToColour(raster));
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToColour)->Args({3, 8})->Args({1, 8})->Args({4, 16})->Unit(benchmark::kMillisecond);

void BM_ToIntensity8(benchmark::State& state) {
    const bgio::Raster raster = MakeRaster(3, 8);
    for (auto _ : state) benchmark::DoNotOptimize(bgio::ToIntensity8(raster));
}
BENCHMARK(BM_ToIntensity8)->Unit(benchmark::kMillisecond);

void BM_ToMaskAndLabels(benchmark::State& state) {
    const bgio::Raster raster = MakeRaster(1, 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bgio::ToMask(raster));
        benchmark::DoNotOptimize(bgio::ToLabels(raster));
    }
}
BENCHMARK(BM_ToMaskAndLabels)->Unit(benchmark::kMillisecond);

void BM_ToHSI(benchmark::State& state) {
    const CTqImage colour = bgio::ToColour(MakeRaster(3, 8));
    for (auto _ : state) benchmark::DoNotOptimize(bgio::ToHSI(colour));
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToHSI)->Unit(benchmark::kMillisecond);

void BM_OtsuAndMask(benchmark::State& state) {
    const CTqImage hsi = bgio::ToHSI(bgio::ToColour(MakeRaster(3, 8)));
    for (auto _ : state) {
        const int t = bgio::OtsuThreshold(hsi);
        benchmark::DoNotOptimize(bgio::ThresholdMask(hsi, t, false));
    }
}
BENCHMARK(BM_OtsuAndMask)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The scene of the command-line benchmark as a PNG file: the same file decoded by libpng (and
// converted to the colour image) and by the direct path, side by side.
const std::string& ScenePng() {
    static const std::string path = [] {
        const CTqImage picture = bench::MakePicture(kSide, 40, 0);
        std::string file = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                           "/bench_image_files_scene.png";
        bgio::WritePng(file, picture);
        return file;
    }();
    return path;
}

void BM_DecodePngLibpng(benchmark::State& state) {
    ScenePng();
    CTqImage colour;
    for (auto _ : state) bgio::ToColour(bgio::ReadImage(ScenePng()), colour);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DecodePngLibpng)->Unit(benchmark::kMillisecond);

void BM_DecodePngDirect(benchmark::State& state) {
    ScenePng();
    CTqImage colour;
    bgio::Raster geometry;
    for (auto _ : state) {
        if (!bgio::ReadImageAsColour(ScenePng(), colour, geometry)) state.SkipWithError("the direct path declined");
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DecodePngDirect)->Unit(benchmark::kMillisecond);

void BM_ToIntensityHSI(benchmark::State& state) {
    const CTqImage colour = bgio::ToColour(MakeRaster(3, 8));
    CTqImage hsi;
    for (auto _ : state) bgio::ToIntensityHSI(colour, hsi);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToIntensityHSI)->Unit(benchmark::kMillisecond);

}  // namespace
