// Channel means and intensity statistics. Sums and counts are 64-bit, so objects of any size get
// exact values; every statistic is one scan of the object's rectangle (two for the deviation,
// which rescans instead of keeping pixel values).
#include "items/density/DensityItems.h"

#include <cmath>
#include <cstdint>

using tq::LabelImageWalker;

namespace {

// Byte offsets within a pixel: the colour image is stored blue, green, red; the HSI image starts
// with the intensity.
constexpr int kBlue = 0, kGreen = 1, kRed = 2, kIntensity = 0;

struct SumAndCount {
    std::int64_t sum = 0;
    std::int64_t count = 0;
    // 0/0 for an object without pixels: NaN, which no bound reports.
    double Mean() const { return static_cast<double>(sum) / static_cast<double>(count); }
};

template <int Offset>
SumAndCount SumOf(const LabelImageWalker& walker, CTqSegMObject& o) {
    SumAndCount s;
    walker.ForEachPixel(o.GetMER(), o.GetID(), [&s](const unsigned char* pixel) {
        s.sum += pixel[Offset];
        ++s.count;
    });
    return s;
}

template <int Offset>
double MeanOf(const LabelImageWalker& walker, CTqSegMObject& o) {
    return SumOf<Offset>(walker, o).Mean();
}

double IntensityMax(const LabelImageWalker& walker, CTqSegMObject& o) {
    int max = 0;
    walker.ForEachPixel(o.GetMER(), o.GetID(), [&max](const unsigned char* pixel) {
        if (pixel[kIntensity] > max) max = pixel[kIntensity];
    });
    return max;
}

double IntensityMin(const LabelImageWalker& walker, CTqSegMObject& o) {
    int min = 255;
    walker.ForEachPixel(o.GetMER(), o.GetID(), [&min](const unsigned char* pixel) {
        if (pixel[kIntensity] < min) min = pixel[kIntensity];
    });
    return min;
}

double IntensitySum(const LabelImageWalker& walker, CTqSegMObject& o) {
    return static_cast<double>(SumOf<kIntensity>(walker, o).sum);
}

// Population standard deviation: the divisor is the pixel count itself.
double IntensityStdDev(const LabelImageWalker& walker, CTqSegMObject& o) {
    const SumAndCount s = SumOf<kIntensity>(walker, o);
    const double mean = s.Mean();
    double squares = 0.0;
    walker.ForEachPixel(o.GetMER(), o.GetID(), [&](const unsigned char* pixel) {
        const double d = pixel[kIntensity] - mean;
        squares += d * d;
    });
    return std::sqrt(squares / static_cast<double>(s.count));
}

}  // namespace

#define TQ_DEFINE_DENSITY_ITEM(ClassName, itemName, imageGetter, valueOf)                       \
    ClassName::ClassName() { SetBaseInfo("Group_Density", itemName, "", "", TQT_RDT_DOUBLE); }  \
    int ClassName::Calculate(CTqBlobGauge* gauge, const char* lower, const char* upper) {       \
        return tq::EvaluateOverImage(*this, gauge, gauge->imageGetter(), lower, upper, valueOf); \
    }

TQ_DEFINE_DENSITY_ITEM(CMIDensityBlue, "Density_Blue", GetRGBImage, MeanOf<kBlue>)
TQ_DEFINE_DENSITY_ITEM(CMIDensityGreen, "Density_Green", GetRGBImage, MeanOf<kGreen>)
TQ_DEFINE_DENSITY_ITEM(CMIDensityRed, "Density_Red", GetRGBImage, MeanOf<kRed>)
TQ_DEFINE_DENSITY_ITEM(CMIDensityMax, "Density_Max", GetHSIImage, IntensityMax)
TQ_DEFINE_DENSITY_ITEM(CMIDensityMin, "Density_Min", GetHSIImage, IntensityMin)
TQ_DEFINE_DENSITY_ITEM(CMIDensityMean, "Density_Mean", GetHSIImage, MeanOf<kIntensity>)
TQ_DEFINE_DENSITY_ITEM(CMIDensitySum, "Density_Sum", GetHSIImage, IntensitySum)
TQ_DEFINE_DENSITY_ITEM(CMIDensityStdDev, "Density_StdDev", GetHSIImage, IntensityStdDev)
