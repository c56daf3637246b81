// Speed of the segmentation builders on a 4096 × 4096 scene of about 10,000 discs and rings (every
// other blob has a hole), reported as time per pixel.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTQ_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_segment && build-bench/bench/bench_segment
#include "SyntheticScene.h"
#include "TqImaging.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int kSide = 4096;
constexpr int kPitch = 40;

const bench::Scene& SharedScene() {
    static const bench::Scene scene = bench::MakeScene(kSide, kPitch);
    return scene;
}

// The objects' labels of the scene, holes cleared to background: the label image that describes
// the same scene as the mask.
const CTqDWImage& SharedLabels() {
    static const CTqDWImage labels = [] {
        CTqSegmentation segmentation;
        segmentation.CreateFromMask(SharedScene().mask);
        CTqDWImage image = segmentation.GetLabel().GetIndexImage();
        const auto objects = static_cast<std::uint32_t>(segmentation.GetObjectCount());
        for (int y = 0; y < image.GetHeight(); ++y) {
            std::uint32_t* row = image.GetRow(y);
            for (int x = 0; x < image.GetWidth(); ++x)
                if (row[x] > objects) row[x] = 0;
        }
        return image;
    }();
    return labels;
}

void Report(benchmark::State& state, CTqSegmentation& segmentation) {
    const double pixels = static_cast<double>(kSide) * kSide;
    // Seconds per pixel, shown with an SI prefix ("5.6ns").
    state.counters["per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["objects"] = segmentation.GetObjectCount();
    state.counters["holes"] = segmentation.GetTotalCount() - segmentation.GetObjectCount();
    double points = 0;
    for (int i = 0; i < segmentation.GetTotalCount(); ++i) points += segmentation.GetSO(i)->m_nBoundaryCount;
    state.counters["border_points"] = points;
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// One segmentation for every frame, as a host segmenting a series would keep it: its label image
// and mask are taken over from frame to frame.
void BM_CreateFromMask(benchmark::State& state) {
    const CTqBImage& mask = SharedScene().mask;
    CTqSegmentation segmentation;
    for (auto _ : state) benchmark::DoNotOptimize(segmentation.CreateFromMask(mask));
    Report(state, segmentation);
}
BENCHMARK(BM_CreateFromMask)->Unit(benchmark::kMillisecond);

// A fresh segmentation each time: the images are allocated and the objects freed as well.
void BM_CreateFromMaskFresh(benchmark::State& state) {
    const CTqBImage& mask = SharedScene().mask;
    CTqSegmentation last;
    for (auto _ : state) {
        CTqSegmentation segmentation;
        benchmark::DoNotOptimize(segmentation.CreateFromMask(mask));
    }
    last.CreateFromMask(mask);
    Report(state, last);
}
BENCHMARK(BM_CreateFromMaskFresh)->Unit(benchmark::kMillisecond);

void BM_CreateFromLabels(benchmark::State& state) {
    const CTqDWImage& labels = SharedLabels();
    CTqSegmentation segmentation;
    for (auto _ : state) benchmark::DoNotOptimize(segmentation.CreateFromLabels(labels));
    Report(state, segmentation);
}
BENCHMARK(BM_CreateFromLabels)->Unit(benchmark::kMillisecond);

}  // namespace
