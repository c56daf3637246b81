// The pixel pass: per object a walk over the rows of its rectangle (several threads), or one
// stream over the image rows (one thread), reading the label, colour and HSI rows side by side with
// running pointers, all sums in 64-bit integers.
#include "items/density/PixelPass.h"

#include "core/TqParallel.h"
#include "core/TqPixelWalker.h"
#include "core/TqRunCache.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq {
namespace {

// The images of one pass; an image that cannot be walked beside the labels is null.
struct PassImages {
    const CTqImage* labels = nullptr;
    const CTqImage* colour = nullptr;
    const CTqImage* hsi = nullptr;

    PassImages() = default;
    explicit PassImages(CTqBlobGauge& gauge) {
        const CTqImage* index = gauge.GetIndexImage();
        if (!LabelWalker(index).HasLabels()) return;
        labels = index;
        if (LabelImageWalker(index, gauge.GetRGBImage()).IsUsable()) colour = gauge.GetRGBImage();
        if (LabelImageWalker(index, gauge.GetHSIImage()).IsUsable()) hsi = gauge.GetHSIImage();
    }
};

// The pass's results and the inputs they were computed from.
struct PixelPassEntry : RunCacheEntry {
    static constexpr int kSlot = RunCache::kPixelStats;
    unsigned generation = 0;
    unsigned parts = 0;
    PassImages images{};
    int count = 0;
    std::unique_ptr<PixelStats[]> stats;
    int capacity = 0;

    bool Holds(unsigned generationNow, const PassImages& now, int countNow, unsigned wanted) const {
        if (generation != generationNow || count != countNow || images.labels != now.labels) return false;
        if ((parts & wanted) != wanted) return false;
        if ((wanted & kPixelColour) && images.colour != now.colour) return false;
        if ((wanted & kPixelIntensity) && images.hsi != now.hsi) return false;
        return true;
    }
};

// The parts that selected items not yet evaluated in this run will read.
unsigned PartsStillWanted(CTqBlobGauge& gauge) {
    struct Need {
        const char* itemName;
        unsigned parts;
    };
    static const Need kNeeds[] = {
        {"Density_Blue", kPixelColour},       {"Density_Green", kPixelColour},
        {"Density_Red", kPixelColour},        {"Density_Max", kPixelIntensity},
        {"Density_Min", kPixelIntensity},     {"Density_Mean", kPixelIntensity},
        {"Density_Sum", kPixelIntensity},     {"Density_StdDev", kPixelIntensity | kPixelDeviation},
    };
    unsigned parts = 0;
    for (const Need& need : kNeeds) {
        CTqSegMIBase* item = gauge.GetMI(need.itemName);
        if (item && item->GetSelect() && !gauge.GetCheckMIP(item->GetID())) parts |= need.parts;
    }
    return parts;
}

// Room for the intensities of a few objects. Up to kKeptGather bytes stay with the thread between
// ranges and runs; a larger need (a huge object) gets room of its own for the range.
constexpr std::size_t kKeptGather = std::size_t{1} << 22;

class GatherRoom {
public:
    explicit GatherRoom(std::size_t size) {
        thread_local std::unique_ptr<unsigned char[]> kept;
        thread_local std::size_t keptSize = 0;
        if (size > kKeptGather) {
            m_own.reset(new unsigned char[size]);  // every byte used is written first
            m_at = m_own.get();
            return;
        }
        if (size > keptSize) {
            kept.reset(new unsigned char[kKeptGather]);
            keptSize = kKeptGather;
        }
        m_at = kept.get();
    }
    unsigned char* Get() const { return m_at; }

private:
    std::unique_ptr<unsigned char[]> m_own;
    unsigned char* m_at = nullptr;
};

std::size_t PixelsIn(const CRect& r) {
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    return static_cast<std::size_t>(r.right - r.left) * static_cast<std::size_t>(r.bottom - r.top);
}

constexpr int kPrefetchRows = 4;

// Asks for the cache lines of `bytes` bytes from `at` to be fetched.
inline void Prefetch(const unsigned char* at, std::size_t bytes) {
    constexpr std::size_t kLine = 64;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t{kLine - 1};
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(at) + bytes;
    for (std::uintptr_t line = first; line < last; line += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// Asks for the first rows of `object`'s rectangle, so that the walk of the object before it hides
// their latency.
template <bool Colour, bool Intensity>
void PrefetchFirstRows(const PassImages& images, CTqSegMObject& object) {
    const CRect r = TqClipToImage(object.GetMER(), *images.labels);
    if (r.right <= r.left) return;
    const std::size_t first = 3 * static_cast<std::size_t>(r.left);
    const std::size_t width = static_cast<std::size_t>(r.right - r.left);
    for (int y = r.top; y < r.bottom && y < r.top + kPrefetchRows; ++y) {
        Prefetch(images.labels->Get2DData()[y] + 4 * static_cast<std::size_t>(r.left), 4 * width);
        if constexpr (Colour) Prefetch(images.colour->Get2DData()[y] + first, 3 * width);
        if constexpr (Intensity) Prefetch(images.hsi->Get2DData()[y] + first, 3 * width);
    }
}

// The end of the run of `value` that starts at x: the first position from x on (up to `width`)
// holding another label. Four labels are compared at a time where SSE2 is there.
inline int RunEnd(const std::uint32_t* label, int x, int width, std::uint32_t value) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(value));
    for (; x + 4 <= width; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(label + x));
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, wanted)));
        if (same != 0xF) return x + __builtin_ctz(~same & 0xF);
    }
#endif
    while (x < width && label[x] == value) ++x;
    return x;
}

// The running sums of one object.
struct Sums {
    std::int64_t count = 0, sumX = 0, sumY = 0;
    std::int64_t blue = 0, green = 0, red = 0, intensity = 0;
    int min = 255, max = 0;
    unsigned char* gather = nullptr;  // where the next intensity goes

    void Store(PixelStats& s) const {
        s = PixelStats{count, sumX, sumY, {blue, green, red}, intensity, min, max,
                       std::numeric_limits<double>::quiet_NaN()};
    }
};

// Adds the pixels x0 .. x1-1 of row y, all of the object, to its sums; `colourRow` and `hsiRow`
// are the row's first pixels.
template <bool Colour, bool Intensity, bool Deviation>
inline void AddRun(Sums& a, int y, int x0, int x1, const unsigned char* colourRow, const unsigned char* hsiRow) {
    const std::int64_t length = x1 - x0;
    a.count += length;
    a.sumX += length * (2 * std::int64_t{x0} + length - 1) / 2;  // x0 + (x0 + 1) + ...; the product is even
    a.sumY += length * y;
    // Local sums: the bytes read may alias the object's sums as far as the compiler knows.
    if constexpr (Colour) {
        std::int64_t blue = 0, green = 0, red = 0;
        for (const unsigned char *c = colourRow + 3 * std::size_t(x0), *end = colourRow + 3 * std::size_t(x1); c != end; c += 3) {
            blue += c[0];
            green += c[1];
            red += c[2];
        }
        a.blue += blue;
        a.green += green;
        a.red += red;
    }
    if constexpr (Intensity) {
        std::int64_t sum = 0;
        int min = a.min, max = a.max;
        unsigned char* gather = a.gather;
        for (const unsigned char *h = hsiRow + 3 * std::size_t(x0), *end = hsiRow + 3 * std::size_t(x1); h != end; h += 3) {
            const int v = *h;
            sum += v;
            min = v < min ? v : min;
            max = v > max ? v : max;
            if constexpr (Deviation) *gather++ = static_cast<unsigned char>(v);
        }
        a.intensity += sum;
        a.min = min;
        a.max = max;
        a.gather = gather;
    }
}

// One object's walk: the rows of its rectangle as runs of its label, with the rows a few steps
// ahead (and the next object's first rows) asked for: rows of a rectangle lie a whole image row
// apart, too far for the hardware to fetch them ahead by itself.
template <bool Colour, bool Intensity, bool Deviation>
void WalkObject(const PassImages& images, CTqSegMObject& object, CTqSegMObject* next, unsigned char* gathered,
                PixelStats& s) {
    Sums sums;
    sums.gather = gathered;
    if (images.labels) {
        if (next) PrefetchFirstRows<Colour, Intensity>(images, *next);
        const CRect r = TqClipToImage(object.GetMER(), *images.labels);
        const std::uint32_t wanted = static_cast<std::uint32_t>(object.GetID());
        unsigned char* const* labelRows = images.labels->Get2DData();
        unsigned char* const* colourRows = Colour ? images.colour->Get2DData() : nullptr;
        unsigned char* const* hsiRows = Intensity ? images.hsi->Get2DData() : nullptr;
        const std::size_t first = 3 * static_cast<std::size_t>(r.left);
        const std::size_t pixelBytes = 3 * static_cast<std::size_t>(std::max(0, r.right - r.left));
        for (int y = r.top; y < r.bottom && r.left < r.right; ++y) {
            if (y + kPrefetchRows < r.bottom) {
                const int ahead = y + kPrefetchRows;
                Prefetch(labelRows[ahead] + 4 * static_cast<std::size_t>(r.left), 4 * (pixelBytes / 3));
                if constexpr (Colour) Prefetch(colourRows[ahead] + first, pixelBytes);
                if constexpr (Intensity) Prefetch(hsiRows[ahead] + first, pixelBytes);
            }
            const std::uint32_t* label = reinterpret_cast<const std::uint32_t*>(labelRows[y]);
            for (int x = r.left; x < r.right;) {
                while (x < r.right && label[x] != wanted) ++x;
                const int start = x;
                x = RunEnd(label, x, r.right, wanted);
                if (x == start) break;
                AddRun<Colour, Intensity, Deviation>(sums, y, start, x, Colour ? colourRows[y] : nullptr,
                                                     Intensity ? hsiRows[y] : nullptr);
            }
        }
    }
    sums.Store(s);
}

// Objects whose deviations are summed side by side.
constexpr int kChains = 4;

// The intensity deviations of objects 0 .. n-1, whose intensities the walk gathered at values[i].
// The two-pass form exactly: the same mean, the same terms, each object's added in raster order.
// Only the sums of kChains objects advance side by side, so that their additions overlap instead
// of each waiting for the one before; an object that is done hands its lane to the next.
void Deviations(PixelStats* stats, int n, const unsigned char* const* values) {
    struct Lane {
        int object;
        const unsigned char* value;
        std::int64_t left;
        double mean, squares;
    };
    Lane lanes[kChains];
    int next = 0;
    auto finish = [&](Lane& lane) {
        const PixelStats& s = stats[lane.object];
        stats[lane.object].intensityStdDev = std::sqrt(lane.squares / static_cast<double>(s.count));
    };
    auto start = [&](Lane& lane) {  // the next object with pixels, or none (object -1)
        for (lane.object = -1; next < n;) {
            const int o = next++;
            const PixelStats& s = stats[o];
            lane = Lane{o, values[o], s.count, static_cast<double>(s.intensitySum) / static_cast<double>(s.count), 0.0};
            if (lane.left > 0) return;
            finish(lane);  // no pixels: 0 / 0
            lane.object = -1;
        }
    };
    for (Lane& lane : lanes) start(lane);
    for (;;) {
        std::int64_t step = std::numeric_limits<std::int64_t>::max();
        for (const Lane& lane : lanes) step = lane.object < 0 ? 0 : std::min(step, lane.left);
        if (step == 0) break;  // a lane is empty: the rest go one by one
        const unsigned char* v[kChains];
        double mean[kChains], squares[kChains];
        for (int j = 0; j < kChains; ++j) {
            v[j] = lanes[j].value;
            mean[j] = lanes[j].mean;
            squares[j] = lanes[j].squares;
        }
        for (std::int64_t k = 0; k < step; ++k) {
            for (int j = 0; j < kChains; ++j) {
                const double d = v[j][k] - mean[j];
                squares[j] += d * d;
            }
        }
        for (int j = 0; j < kChains; ++j) {
            Lane& lane = lanes[j];
            lane.value += step;
            lane.left -= step;
            lane.squares = squares[j];
            if (lane.left == 0) {
                finish(lane);
                start(lane);
            }
        }
    }
    for (Lane& lane : lanes) {
        if (lane.object < 0) continue;
        for (const unsigned char* v = lane.value; v != lane.value + lane.left; ++v) {
            const double d = *v - lane.mean;
            lane.squares += d * d;
        }
        finish(lane);
    }
    while (next < n) {  // after the lanes emptied: one by one
        Lane lane;
        start(lane);
        if (lane.object < 0) break;
        for (const unsigned char* v = lane.value; v != lane.value + lane.left; ++v) {
            const double d = *v - lane.mean;
            lane.squares += d * d;
        }
        finish(lane);
    }
}

using Walk = void (*)(const PassImages&, CTqSegMObject&, CTqSegMObject*, unsigned char*, PixelStats&);

Walk WalkFor(bool colour, bool intensity, bool deviation) {
    static const Walk kWalks[2][2][2] = {
        {{WalkObject<false, false, false>, WalkObject<false, false, true>},
         {WalkObject<false, true, false>, WalkObject<false, true, true>}},
        {{WalkObject<true, false, false>, WalkObject<true, false, true>},
         {WalkObject<true, true, false>, WalkObject<true, true, true>}},
    };
    return kWalks[colour][intensity][intensity && deviation];
}

// ---- The pass on one thread: the images read row by row from top to bottom, which the hardware
// streams at full speed, each run of one label added to the object that bears it when the run
// lies in the object's rectangle. Every object gets exactly the pixels, in the order, of its own
// walk. It needs each label to name at most one object, and labels of a bounded range.

struct Streaming {
    std::vector<int> objectOf;   // label -> object index, -1 for none
    std::vector<CRect> rects;    // each object's rectangle, clipped to the label image
    int top = 0, bottom = 0;     // the rows any rectangle covers
    std::vector<Sums> sums;
    std::unique_ptr<unsigned char[]> gathered;  // each object's intensities, in object order

    // False when the objects do not allow the stream (the caller walks them one by one).
    bool Plan(CTqBlobGauge& gauge, const CTqImage& labels, bool deviation) {
        const int count = gauge.GetTotalCount();
        const std::int64_t labelLimit = 4 * std::int64_t{count} + 65536;
        std::int64_t largestId = -1;
        for (int i = 0; i < count; ++i) {
            const int id = gauge.GetMO(i)->GetID();
            if (id < 0 || id > labelLimit) return false;
            largestId = std::max<std::int64_t>(largestId, id);
        }
        objectOf.assign(static_cast<std::size_t>(largestId + 1), -1);
        rects.resize(static_cast<std::size_t>(count));
        top = labels.GetHeight();
        bottom = 0;
        std::size_t pixels = 0;
        for (int i = 0; i < count; ++i) {
            int& owner = objectOf[static_cast<std::size_t>(gauge.GetMO(i)->GetID())];
            if (owner != -1) return false;  // a label shared by two objects
            owner = i;
            CRect& r = rects[static_cast<std::size_t>(i)];
            r = TqClipToImage(gauge.GetMO(i)->GetMER(), labels);
            if (r.right <= r.left || r.bottom <= r.top) r = CRect(0, 0, 0, 0);
            else {
                top = std::min(top, r.top);
                bottom = std::max(bottom, r.bottom);
            }
            pixels += PixelsIn(r);
        }
        // Room for every object's intensities; rectangles that overlap a lot would need too much.
        const std::size_t imagePixels = static_cast<std::size_t>(labels.GetWidth()) * labels.GetHeight();
        if (deviation && pixels > 4 * imagePixels + 65536) return false;
        sums.assign(static_cast<std::size_t>(count), Sums{});
        if (deviation) {
            gathered.reset(new unsigned char[pixels + 1]);  // written before it is read
            std::size_t offset = 0;
            for (int i = 0; i < count; ++i) {
                sums[static_cast<std::size_t>(i)].gather = gathered.get() + offset;
                offset += PixelsIn(rects[static_cast<std::size_t>(i)]);
            }
        }
        return true;
    }
};

template <bool Colour, bool Intensity, bool Deviation>
void StreamRows(const PassImages& images, Streaming& plan) {
    const int width = images.labels->GetWidth();
    const std::size_t labelCount = plan.objectOf.size();
    for (int y = plan.top; y < plan.bottom; ++y) {
        const std::uint32_t* label = reinterpret_cast<const std::uint32_t*>(images.labels->Get2DData()[y]);
        const unsigned char* colourRow = Colour ? images.colour->Get2DData()[y] : nullptr;
        const unsigned char* hsiRow = Intensity ? images.hsi->Get2DData()[y] : nullptr;
        for (int x = 0; x < width;) {
            const std::uint32_t value = label[x];
            const int end = RunEnd(label, x + 1, width, value);
            const int owner = value < labelCount ? plan.objectOf[value] : -1;
            if (owner >= 0) {
                const CRect& r = plan.rects[static_cast<std::size_t>(owner)];
                const int from = std::max(x, r.left), to = std::min(end, r.right);
                if (y >= r.top && y < r.bottom && from < to)
                    AddRun<Colour, Intensity, Deviation>(plan.sums[static_cast<std::size_t>(owner)], y, from, to,
                                                         colourRow, hsiRow);
            }
            x = end;
        }
    }
}

// The stream for one part set; false when the objects need the walk one by one.
bool StreamPass(CTqBlobGauge& gauge, const PassImages& images, bool colour, bool intensity, bool deviation,
                PixelStats* stats) {
    Streaming plan;
    if (!images.labels || !plan.Plan(gauge, *images.labels, deviation)) return false;
    using Stream = void (*)(const PassImages&, Streaming&);
    static const Stream kStreams[2][2][2] = {
        {{StreamRows<false, false, false>, StreamRows<false, false, true>},
         {StreamRows<false, true, false>, StreamRows<false, true, true>}},
        {{StreamRows<true, false, false>, StreamRows<true, false, true>},
         {StreamRows<true, true, false>, StreamRows<true, true, true>}},
    };
    kStreams[colour][intensity][deviation](images, plan);
    const int count = gauge.GetTotalCount();
    for (int i = 0; i < count; ++i) plan.sums[static_cast<std::size_t>(i)].Store(stats[i]);
    if (!deviation) return true;
    std::vector<const unsigned char*> values(static_cast<std::size_t>(count));
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        values[static_cast<std::size_t>(i)] = plan.gathered.get() + offset;
        offset += PixelsIn(plan.rects[static_cast<std::size_t>(i)]);
    }
    Deviations(stats, count, values.data());
    return true;
}

void RunPass(CTqBlobGauge& gauge, const PassImages& images, unsigned parts, PixelStats* stats) {
    const bool colour = (parts & kPixelColour) && images.colour;
    const bool intensity = (parts & kPixelIntensity) && images.hsi;
    const bool deviation = intensity && (parts & kPixelDeviation);
    if (ThreadsInUse() == 1 && StreamPass(gauge, images, colour, intensity, deviation, stats)) return;
    const Walk walk = WalkFor(colour, intensity, deviation);
    ForEachRange(gauge.GetTotalCount(), [&](int begin, int end) {
        auto next = [&](int i) { return i + 1 < end ? gauge.GetMO(i + 1) : nullptr; };
        if (!deviation) {
            for (int i = begin; i < end; ++i) walk(images, *gauge.GetMO(i), next(i), nullptr, stats[i]);
            return;
        }
        // Each group of kChains objects gathers side by side: room for the largest group.
        auto areaOf = [&](int i) {
            return images.labels ? PixelsIn(TqClipToImage(gauge.GetMO(i)->GetMER(), *images.labels)) : 0;
        };
        std::size_t largest = 0;
        for (int i = begin; i < end; i += kChains) {
            std::size_t group = 0;
            for (int j = i; j < std::min(end, i + kChains); ++j) group += areaOf(j);
            largest = std::max(largest, group);
        }
        const GatherRoom room(largest);
        for (int i = begin; i < end; i += kChains) {
            const int n = std::min(kChains, end - i);
            const unsigned char* values[kChains];
            unsigned char* at = room.Get();
            for (int j = 0; j < n; ++j) {
                values[j] = at;
                walk(images, *gauge.GetMO(i + j), next(i + j), at, stats[i + j]);
                at += areaOf(i + j);
            }
            Deviations(stats + i, n, values);
        }
    });
}

}  // namespace

const PixelStats* PixelStatsFor(CTqBlobGauge& gauge, unsigned parts) {
    if (parts & kPixelDeviation) parts |= kPixelIntensity;
    RunCache& cache = gauge.GetRunCache();
    PixelPassEntry& entry = cache.Entry<PixelPassEntry>();
    const PassImages images(gauge);
    const int count = gauge.GetTotalCount();
    if (entry.Holds(cache.Generation(), images, count, parts)) return entry.stats.get();

    unsigned computed = parts | PartsStillWanted(gauge);
    if (!images.colour) computed &= ~kPixelColour;
    if (!images.hsi) computed &= ~(kPixelIntensity | kPixelDeviation);
    if (count > entry.capacity) {
        entry.stats.reset(new PixelStats[static_cast<std::size_t>(count)]);  // every entry is written
        entry.capacity = count;
    }
    entry.generation = 0;  // not valid while it is rewritten
    RunPass(gauge, images, computed, entry.stats.get());
    entry.generation = cache.Generation();
    entry.parts = computed;
    entry.images = images;
    entry.count = count;
    // A part whose image is missing stays at its start values: it holds what was asked for.
    if (!images.colour) entry.parts |= kPixelColour;
    if (!images.hsi) entry.parts |= kPixelIntensity | kPixelDeviation;
    return entry.stats.get();
}

}  // namespace tq
