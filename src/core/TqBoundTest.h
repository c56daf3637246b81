// The bound test, written once for every value type.
#pragma once

#include "TqSegMIBase.h"

#include <cmath>

namespace tq {

// Whether `v` lies outside the bounds of `mode`. Every comparison with a NaN is false, so a NaN
// value is never outside, and a NaN bound in mode 3 leaves the test against the other bound.
template <class T>
bool IsOutside(int mode, T v, T lower, T upper) {
    switch (mode) {
        case TQ_BOUND_LOWER: return v < lower;
        case TQ_BOUND_UPPER: return v > upper;
        case TQ_BOUND_BOTH:
            if (upper < lower) return upper < v && v < lower;  // only the gap between them is out
            return v < lower || v > upper;
        default: return false;
    }
}

// A point is outside when either coordinate is, each by the scalar rule.
inline bool IsOutside(int mode, CPoint v, CPoint lower, CPoint upper) {
    return IsOutside(mode, v.x, lower.x, upper.x) || IsOutside(mode, v.y, lower.y, upper.y);
}

template <class T> T ValueAs(const CTqRData& data);
template <> inline int ValueAs<int>(const CTqRData& data) { return data.AsInt(); }
template <> inline double ValueAs<double>(const CTqRData& data) { return data.AsDouble(); }
template <> inline CPoint ValueAs<CPoint>(const CTqRData& data) { return data.AsPoint(); }

// An item's bounds read once, converted to the item's value type, for testing many values.
template <class T>
class Bounds {
public:
    explicit Bounds(const CTqSegMIBase& item)
        : m_mode(UsableMode(item)),
          m_lower(ValueAs<T>(item.GetLowerBound())),
          m_upper(ValueAs<T>(item.GetUpperBound())) {}
    bool IsOver(const T& v) const { return IsOutside(m_mode, v, m_lower, m_upper); }

private:
    // A NaN bound compares false with everything, so it bounds nothing; dropping it from the mode
    // keeps that true when the value is tested as an int, where NaN would become INT_MIN.
    static int UsableMode(const CTqSegMIBase& item) {
        int mode = item.GetBoundMode();
        if (IsNaN(item.GetLowerBound())) mode &= ~TQ_BOUND_LOWER;
        if (IsNaN(item.GetUpperBound())) mode &= ~TQ_BOUND_UPPER;
        return mode;
    }
    static bool IsNaN(const CTqRData& bound) {
        return bound.GetType() == TQT_RDT_DOUBLE && std::isnan(bound.AsDouble());
    }

    int m_mode;
    T m_lower;
    T m_upper;
};

}  // namespace tq
