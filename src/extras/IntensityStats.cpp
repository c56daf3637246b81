// Statistics of the intensity values the pixel scan gathered for one object. The exact sum comes
// from the scan; the central moments are taken about the mean in long double (no cancellation of
// large power sums); order statistics come from selection, linear on average.
#include "extras/ExtrasInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tqx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Median of [first, last) (mean of the two middle values for an even count), reordering them.
double Median(double* first, double* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    const std::size_t mid = n / 2;
    std::nth_element(first, first + mid, last);
    const double upper = first[mid];
    if (n % 2 == 1) return upper;
    return (*std::max_element(first, first + mid) + upper) / 2.0;
}

}  // namespace

double LinearQuantile(double* first, double* last, double q) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    const double position = static_cast<double>(n - 1) * q;
    const std::size_t lo = static_cast<std::size_t>(std::floor(position));
    const double t = position - static_cast<double>(lo);
    std::nth_element(first, first + lo, last);
    const double a = first[lo];
    if (t == 0.0 || lo + 1 >= n) return a;
    const double b = *std::min_element(first + lo + 1, last);
    // numpy's interpolation, which works from the nearer end.
    return t >= 0.5 ? b - (b - a) * (1.0 - t) : a + (b - a) * t;
}

IntensityValues NaNIntensity() {
    return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
}

IntensityValues IntensityStatistics(double* values, std::size_t n, double divisor, const IntensitySums& sums) {
    if (n == 0 || sums.hasNaN) return NaNIntensity();
    IntensityValues v;
    const long double count = static_cast<long double>(n);
    const long double mean = sums.sum / (divisor * count);
    long double m2 = 0, m3 = 0, m4 = 0;
    double lo = values[0], hi = values[0];
    for (std::size_t k = 0; k < n; ++k) {
        const double raw = values[k];
        const long double d = raw / divisor - mean;
        const long double d2 = d * d;
        m2 += d2;
        m3 += d2 * d;
        m4 += d2 * d2;
        lo = std::min(lo, raw);
        hi = std::max(hi, raw);
    }
    m2 /= count;
    m3 /= count;
    m4 /= count;
    v.mean = static_cast<double>(mean);
    v.stddev = static_cast<double>(std::sqrt(m2));
    v.min = lo / divisor;
    v.max = hi / divisor;
    v.sum = static_cast<double>(sums.sum / divisor);
    v.skewness = m2 == 0 ? kNaN : static_cast<double>(m3 / std::pow(m2, 1.5L));
    v.kurtosis = m2 == 0 ? kNaN : static_cast<double>(m4 / (m2 * m2) - 3.0L);
    v.centroidX = sums.sum == 0 ? kNaN : static_cast<double>(sums.sumX / sums.sum);
    v.centroidY = sums.sum == 0 ? kNaN : static_cast<double>(sums.sumY / sums.sum);

    double* first = values;
    double* last = first + n;
    v.q1 = LinearQuantile(first, last, 0.25) / divisor;
    v.q3 = LinearQuantile(first, last, 0.75) / divisor;
    v.median = Median(first, last) / divisor;
    for (double* raw = first; raw != last; ++raw) *raw = std::fabs(*raw / divisor - v.median);
    v.mad = Median(first, last);
    return v;
}

}  // namespace tqx
