// Speed of segmentation and of a measure run on scenes of many discs and rings.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTQ_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_measure && build-bench/bench/bench_measure
#include "TqBlobGauge.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// A side × side scene with a grid of blobs of the given radius; every other blob is a ring.
CTqBImage Scene(int side, int radius) {
    CTqBImage image;
    image.Create(side, side);
    unsigned char** rows = image.Get2DData();
    const int pitch = 2 * radius + 4;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int cx = (x / pitch) * pitch + pitch / 2, cy = (y / pitch) * pitch + pitch / 2;
            const double d = std::hypot(x - cx, y - cy);
            const bool ring = ((x / pitch + y / pitch) % 2) == 1;
            rows[y][x] = d <= radius && !(ring && d < radius / 2.0) ? 255 : 0;
        }
    }
    return image;
}

void BM_Segment(benchmark::State& state) {
    const CTqBImage image = Scene(static_cast<int>(state.range(0)), 12);
    for (auto _ : state) {
        CTqSegmentation segmentation;
        benchmark::DoNotOptimize(TqSegmentBinaryImage(image, segmentation));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_Segment)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// A full run of every item of the catalogue.
void BM_MeasureAll(benchmark::State& state) {
    const CTqBImage image = Scene(static_cast<int>(state.range(0)), 12);
    CTqSegmentation segmentation;
    TqSegmentBinaryImage(image, segmentation);
    CTqBlobGauge gauge;
    gauge.Create("", "");
    for (auto _ : state) benchmark::DoNotOptimize(gauge.Measure(&segmentation, nullptr, nullptr));
    state.counters["objects"] = segmentation.GetTotalCount();
}
BENCHMARK(BM_MeasureAll)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

// The two sweeps alone (their prerequisite, the gravity center, included).
void BM_Sweeps(benchmark::State& state) {
    const CTqBImage image = Scene(2048, 12);
    CTqSegmentation segmentation;
    TqSegmentBinaryImage(image, segmentation);
    CTqBlobGauge gauge;
    gauge.Create("", "");
    gauge.SelectAllMIs(0);
    gauge.SelectMI("Dia_DiameterMax", 1);
    gauge.SelectMI("Rad_RadiusMax", 1);
    for (auto _ : state) benchmark::DoNotOptimize(gauge.Measure(&segmentation, nullptr, nullptr));
}
BENCHMARK(BM_Sweeps)->Unit(benchmark::kMillisecond);

}  // namespace
