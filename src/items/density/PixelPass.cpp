// The pixel pass: per object one walk over the rows of its rectangle, reading the label, colour
// and HSI rows side by side with running pointers, all sums in 64-bit integers.
#include "items/density/PixelPass.h"

#include "core/TqParallel.h"
#include "core/TqPixelWalker.h"
#include "core/TqRunCache.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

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

// Room for one object's intensities, per thread, kept between objects and runs.
unsigned char* GatherBuffer(std::size_t size) {
    thread_local std::unique_ptr<unsigned char[]> buffer;
    thread_local std::size_t capacity = 0;
    if (size > capacity) {
        buffer.reset(new unsigned char[size]);  // every byte used is written first
        capacity = size;
    }
    return buffer.get();
}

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

template <bool Colour, bool Intensity, bool Deviation>
void WalkObject(const PassImages& images, CTqSegMObject& object, CTqSegMObject* next, unsigned char* gathered,
                PixelStats& s) {
    s = PixelStats{0, 0, 0, {0, 0, 0}, 0, 255, 0, std::numeric_limits<double>::quiet_NaN()};
    if (!images.labels) return;
    if (next) PrefetchFirstRows<Colour, Intensity>(images, *next);
    const CRect r = TqClipToImage(object.GetMER(), *images.labels);
    if (r.right <= r.left) return;
    const std::uint32_t wanted = static_cast<std::uint32_t>(object.GetID());
    unsigned char* const* labelRows = images.labels->Get2DData();
    unsigned char* const* colourRows = Colour ? images.colour->Get2DData() : nullptr;
    unsigned char* const* hsiRows = Intensity ? images.hsi->Get2DData() : nullptr;
    const std::size_t first = 3 * static_cast<std::size_t>(r.left);
    std::int64_t blue = 0, green = 0, red = 0, sum = 0;
    int min = 255, max = 0;
    unsigned char* gather = gathered;
    const std::size_t labelBytes = 4 * static_cast<std::size_t>(r.right - r.left);
    const std::size_t pixelBytes = 3 * static_cast<std::size_t>(r.right - r.left);
    for (int y = r.top; y < r.bottom; ++y) {
        // The rows of a rectangle lie a whole image row apart, too far for the hardware to fetch
        // them ahead: ask for the rows a few steps down while this one is summed.
        if (y + kPrefetchRows < r.bottom) {
            const int ahead = y + kPrefetchRows;
            Prefetch(labelRows[ahead] + 4 * static_cast<std::size_t>(r.left), labelBytes);
            if constexpr (Colour) Prefetch(colourRows[ahead] + first, pixelBytes);
            if constexpr (Intensity) Prefetch(hsiRows[ahead] + first, pixelBytes);
        }
        const std::uint32_t* label = reinterpret_cast<const std::uint32_t*>(labelRows[y]) + r.left;
        const unsigned char* colour = Colour ? colourRows[y] + first : nullptr;
        const unsigned char* hsi = Intensity ? hsiRows[y] + first : nullptr;
        std::int64_t rowCount = 0, rowSumX = 0;
        // The row as runs of the object's label: one branch per run edge, and tight loops inside.
        const int width = r.right - r.left;
        for (int x = 0; x < width;) {
            while (x < width && label[x] != wanted) ++x;
            const int start = x;
            while (x < width && label[x] == wanted) ++x;
            const std::int64_t length = x - start;
            if (length == 0) break;
            const std::int64_t left = std::int64_t{r.left} + start;
            rowCount += length;
            rowSumX += length * (2 * left + length - 1) / 2;  // left + (left + 1) + ... ; the product is even
            if constexpr (Colour) {
                for (const unsigned char *c = colour + 3 * start, *end = colour + 3 * x; c != end; c += 3) {
                    blue += c[0];
                    green += c[1];
                    red += c[2];
                }
            }
            if constexpr (Intensity) {
                for (const unsigned char *h = hsi + 3 * start, *end = hsi + 3 * x; h != end; h += 3) {
                    const int v = *h;
                    sum += v;
                    min = v < min ? v : min;
                    max = v > max ? v : max;
                    if constexpr (Deviation) *gather++ = static_cast<unsigned char>(v);
                }
            }
        }
        s.count += rowCount;
        s.sumX += rowSumX;
        s.sumY += rowCount * y;
    }
    s.channelSum[0] = blue;
    s.channelSum[1] = green;
    s.channelSum[2] = red;
    s.intensitySum = sum;
    s.intensityMin = min;
    s.intensityMax = max;
}

// Objects whose deviations are summed side by side.
constexpr int kChains = 4;

// The intensity deviations of `n` (at most kChains) objects whose intensities the walk gathered at
// gathered + j * stride. The two-pass form exactly: the same mean, the same terms, added in raster
// order; only the sums of different objects advance together, so that their additions overlap
// instead of each waiting for the one before.
void Deviations(PixelStats* stats, int n, const unsigned char* gathered, std::size_t stride) {
    double mean[kChains], squares[kChains] = {};
    const unsigned char* values[kChains];
    std::int64_t common = n == kChains ? std::numeric_limits<std::int64_t>::max() : 0;
    for (int j = 0; j < n; ++j) {
        mean[j] = static_cast<double>(stats[j].intensitySum) / static_cast<double>(stats[j].count);
        values[j] = gathered + j * stride;
        common = stats[j].count < common ? stats[j].count : common;
    }
    for (std::int64_t k = 0; k < common; ++k) {
        for (int j = 0; j < kChains; ++j) {
            const double d = values[j][k] - mean[j];
            squares[j] += d * d;
        }
    }
    for (int j = 0; j < n; ++j) {
        for (std::int64_t k = common; k < stats[j].count; ++k) {
            const double d = values[j][k] - mean[j];
            squares[j] += d * d;
        }
        stats[j].intensityStdDev = std::sqrt(squares[j] / static_cast<double>(stats[j].count));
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

void RunPass(CTqBlobGauge& gauge, const PassImages& images, unsigned parts, PixelStats* stats) {
    const bool colour = (parts & kPixelColour) && images.colour;
    const bool intensity = (parts & kPixelIntensity) && images.hsi;
    const bool deviation = intensity && (parts & kPixelDeviation);
    const Walk walk = WalkFor(colour, intensity, deviation);
    ForEachRange(gauge.GetTotalCount(), [&](int begin, int end) {
        auto next = [&](int i) { return i + 1 < end ? gauge.GetMO(i + 1) : nullptr; };
        if (!deviation) {
            for (int i = begin; i < end; ++i) walk(images, *gauge.GetMO(i), next(i), nullptr, stats[i]);
            return;
        }
        std::size_t largest = 0;
        for (int i = begin; i < end && images.labels; ++i) {
            const std::size_t n = PixelsIn(TqClipToImage(gauge.GetMO(i)->GetMER(), *images.labels));
            largest = n > largest ? n : largest;
        }
        unsigned char* gathered = GatherBuffer(kChains * largest);
        for (int i = begin; i < end; i += kChains) {
            const int n = std::min(kChains, end - i);
            for (int j = 0; j < n; ++j) walk(images, *gauge.GetMO(i + j), next(i + j), gathered + j * largest, stats[i + j]);
            Deviations(stats + i, n, gathered, largest);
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
