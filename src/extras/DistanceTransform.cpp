// Exact Euclidean distance transform over an object's rectangle (Felzenszwalb and Huttenlocher):
// the distance in each column to the nearest outside pixel, then per row the lower envelope of the
// parabolas f(v) + (x - v)². The rows and columns just beyond the rectangle are outside, so every
// distance is finite. Squared distances are integers, so the result is exact.
#include "extras/ExtrasInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tqx {

namespace {

// Column distances (in rows) to the nearest pixel that is not the object's, rectangle-local.
void VerticalPass(const CTqSegObject& object, const CTqImage& labels, DistanceScratch& s) {
    const CRect& r = object.m_rcMER;
    const std::size_t w = static_cast<std::size_t>(r.Width()), h = static_cast<std::size_t>(r.Height());
    const std::uint32_t id = static_cast<std::uint32_t>(object.m_nID);
    unsigned char* const* rows = labels.Get2DData();
    s.vertical.resize(w * h);
    std::int32_t* v = s.vertical.data();
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint32_t* label = reinterpret_cast<const std::uint32_t*>(rows[r.top + y]) + r.left;
        std::int32_t* out = v + y * w;
        const std::int32_t* above = y > 0 ? out - w : nullptr;
        for (std::size_t x = 0; x < w; ++x) out[x] = label[x] == id ? (above ? above[x] : 0) + 1 : 0;
    }
    // Upward: the distance to the next outside pixel below, kept in `f` for the row underneath.
    s.f.assign(w, 0);
    for (std::size_t y = h; y-- > 0;) {
        std::int32_t* out = v + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::int64_t below = out[x] == 0 ? 0 : s.f[x] + 1;
            s.f[x] = below;
            if (below < out[x]) out[x] = static_cast<std::int32_t>(below);
        }
    }
}

}  // namespace

RadiusValues InscribedRadii(const CTqSegObject& object, const CTqImage& labels, DistanceScratch& s) {
    RadiusValues result;
    const CRect r = object.m_rcMER;
    if (r.IsRectEmpty() || TqClipToImage(r, labels) != r) return result;
    VerticalPass(object, labels, s);
    const std::size_t w = static_cast<std::size_t>(r.Width()), h = static_cast<std::size_t>(r.Height());
    const std::size_t n = w + 2;  // sites: the column before the rectangle, its columns, the one after
    s.f.resize(n);
    s.sites.resize(n);
    s.bounds.resize(n + 1);
    s.inside.clear();
    const double inf = std::numeric_limits<double>::infinity();
    std::int64_t* f = s.f.data();
    int* site = s.sites.data();
    double* z = s.bounds.data();
    for (std::size_t y = 0; y < h; ++y) {
        const std::int32_t* column = s.vertical.data() + y * w;
        f[0] = f[n - 1] = 0;
        for (std::size_t x = 0; x < w; ++x) f[x + 1] = std::int64_t{column[x]} * column[x];
        // Lower envelope of the parabolas rooted at every site.
        std::size_t k = 0;
        site[0] = 0;
        z[0] = -inf;
        z[1] = inf;
        for (std::size_t q = 1; q < n; ++q) {
            const std::int64_t fq = f[q] + std::int64_t(q) * std::int64_t(q);
            double cut;
            for (;;) {
                const std::int64_t v = site[k];
                cut = double(fq - (f[v] + v * v)) / double(2 * (std::int64_t(q) - v));
                if (cut > z[k] || k == 0) break;
                --k;
            }
            ++k;
            site[k] = static_cast<int>(q);
            z[k] = cut;
            z[k + 1] = inf;
        }
        k = 0;
        for (std::size_t x = 0; x < w; ++x) {
            if (column[x] == 0) continue;  // outside the object
            const double q = double(x + 1);
            while (z[k + 1] < q) ++k;
            const std::int64_t d = std::int64_t(x + 1) - site[k];
            s.inside.push_back(double(d * d + f[site[k]]));
        }
    }
    if (s.inside.empty()) return result;
    long double sum = 0;
    double maxSquared = 0;
    for (double d2 : s.inside) {
        sum += std::sqrt(static_cast<long double>(d2));
        if (d2 > maxSquared) maxSquared = d2;
    }
    const std::size_t count = s.inside.size();
    result.max = std::sqrt(maxSquared);
    result.mean = static_cast<double>(sum / static_cast<long double>(count));
    // Median of the distances: the squared distances order the same way.
    double* first = s.inside.data();
    const std::size_t mid = count / 2;
    std::nth_element(first, first + mid, first + count);
    const double upper = std::sqrt(first[mid]);
    if (count % 2 == 1) {
        result.median = upper;
    } else {
        const double lower = std::sqrt(*std::max_element(first, first + mid));
        result.median = 0.5 * (lower + upper);
    }
    return result;
}

}  // namespace tqx
