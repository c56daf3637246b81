// Speed of a measure run: every catalogue item, and each item group alone, on a 4096 x 4096
// scene of about 10,000 blobs (half of them with a hole) with a colour image and, as the pipeline
// hands it without plug-ins, a one-byte intensity image as the HSI image (MeasureAllHSI: a full
// three-byte HSI image); and the same for the extras (intensity from the colour image), on one
// thread and on all.
//
//   scripts/run-bench            (or: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTQ_BUILD_BENCH=ON
//                                     && cmake --build build-bench && build-bench/bench/bench_measure)
//
// The gauge's runs take one thread (threads:1) and all the process may use (threads:0, the default
// setting of TqSetThreadCount). Counters: time_per_pixel and time_per_object of the run (objects
// counted with their holes) and, for the gauge, the threads used.
#include "SyntheticScene.h"
#include "TqBlobGauge.h"
#include "TqExtras.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kSide = 4096;
constexpr int kPitch = 40;

struct Fixture {
    bench::Scene scene = bench::MakeScene(kSide, kPitch);
    CTqSegmentation segmentation;
    Fixture() { TqSegmentBinaryImage(scene.mask, segmentation); }
};

Fixture& SharedFixture() {
    static Fixture fixture;
    return fixture;
}

void SetCounters(benchmark::State& state, const CTqSegmentation& segmentation) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["objects"] = segmentation.GetTotalCount();
    // Inverted rates: seconds per pixel and per object, printed with their SI prefix (ns, us).
    const auto perUnit = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
    state.counters["time_per_pixel"] = benchmark::Counter(runs * kSide * kSide, perUnit);
    state.counters["time_per_object"] = benchmark::Counter(runs * segmentation.GetTotalCount(), perUnit);
}

// Measures with only the items of `group` selected ("" selects all); prerequisites of other
// groups are evaluated on demand, as in any run.
void RunSelected(benchmark::State& state, const char* group, bool fullHsi = false) {
    Fixture& f = SharedFixture();
    TqSetThreadCount(static_cast<int>(state.range(0)));
    CTqBlobGauge gauge;
    gauge.Create("", "");
    if (*group) {
        gauge.SelectAllMIs(0);
        for (int k = 0; k < gauge.GetMICount(); ++k) {
            CTqSegMIBase* item = gauge.GetMI(k);
            if (CString(item->GetGroupName()) == group) item->SetSelect(1);
        }
    }
    CTqImage* hsi = fullHsi ? &f.scene.hsi : &f.scene.intensity;
    for (auto _ : state) benchmark::DoNotOptimize(gauge.Measure(&f.segmentation, &f.scene.colour, hsi));
    SetCounters(state, f.segmentation);
    state.counters["threads"] = TqGetThreadCount();
    TqSetThreadCount(0);
}

void BM_MeasureAll(benchmark::State& state) { RunSelected(state, ""); }
BENCHMARK(BM_MeasureAll)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_MeasureAllHSI(benchmark::State& state) { RunSelected(state, "", true); }
BENCHMARK(BM_MeasureAllHSI)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Group(benchmark::State& state, const char* group) { RunSelected(state, group); }
BENCHMARK_CAPTURE(BM_Group, General, "Group_General")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Group, MER, "Group_MER")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Group, Density, "Group_Density")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Group, Diameter, "Group_Diameter")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Group, Radius, "Group_Radius")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Group, GA, "Group_GA")->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The extras of `names` ({"all"}: every extra) on `threads` threads (0: all).
void RunExtras(benchmark::State& state, std::vector<std::string> names, int threads) {
    Fixture& f = SharedFixture();
    const tqx::IntensityView colour{tqx::IntensityView::U8, kSide, kSide, 3, f.scene.colour.Get2DData()[0]};
    tqx::ExtrasOptions options;
    options.intensity = &colour;
    options.threads = threads;
    const std::vector<int> selected = tqx::ResolveExtras(names);
    tqx::ExtrasValues values;
    for (auto _ : state) {
        tqx::ComputeExtras(f.segmentation, selected, options, values);
        benchmark::DoNotOptimize(values.columns.data());
    }
    SetCounters(state, f.segmentation);
}

void BM_ExtrasAll(benchmark::State& state) { RunExtras(state, {"all"}, 1); }
BENCHMARK(BM_ExtrasAll)->Unit(benchmark::kMillisecond);
void BM_ExtrasAllThreads(benchmark::State& state) { RunExtras(state, {"all"}, 0); }
BENCHMARK(BM_ExtrasAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtrasGroup(benchmark::State& state, const char* group) { RunExtras(state, {group}, 1); }
BENCHMARK_CAPTURE(BM_ExtrasGroup, Parent, "Parent")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, position, "position")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, ellipse, "ellipse")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, moments, "moments")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, hull, "hull")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, feret, "feret")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, inscribed, "inscribed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtrasGroup, intensity, "intensity")->Unit(benchmark::kMillisecond);

}  // namespace
