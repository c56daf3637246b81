// The direction slot of an offset seen from the gravity center: whole degrees counter-clockwise
// from growing columns, rows counted upward, rounded to the nearest degree, 359.5 and above kept
// in slot 359. SlotByAngle is the rule itself (atan2 in degrees); SlotOf gives the same slot
// without a trigonometric call for offsets up to kTableReach in both coordinates, from the
// symmetry of the eight octants and a table of the half-degree tangents (offsets below kNear read
// the result from a table made that way), and falls back to the rule beyond. Header only, with
// no dependencies, so that a test can compare the two everywhere.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace tq {

constexpr int kDirectionSlots = 360;

// The rule: atan2 of the offset in degrees, in [0, 360), rounded halves up.
inline int SlotByAngle(std::int64_t dx, std::int64_t dyUp) {
    double degrees = std::atan2(static_cast<double>(dyUp), static_cast<double>(dx)) * 57.29577951308232;
    if (degrees < 0) degrees += 360.0;
    int slot = static_cast<int>(degrees + 0.5);  // in [0, 360.5): never out of int range
    if (slot == kDirectionSlots) slot = kDirectionSlots - 1;  // 359.5 and above stay in the last slot
    return slot;
}

// Offsets up to this (in both coordinates) take the table; a test checks every one of them.
constexpr std::int64_t kTableReach = 1000;

namespace detail {

// tan((j + 0.5) degrees) for j = 0 .. 44: an angle in the first octant rounds to the number of
// these its tangent exceeds. kFirstCandidate[k] counts those safely below k / kBuckets, so the
// search for a ratio in bucket k starts there and moves at most a step or two.
struct OctantTable {
    static constexpr int kBuckets = 1024;
    std::array<double, 45> halfDegreeTangent{};
    std::array<unsigned char, kBuckets + 1> firstCandidate{};

    OctantTable() {
        const double radiansPerDegree = 3.141592653589793 / 180.0;
        for (int j = 0; j < 45; ++j) halfDegreeTangent[j] = std::tan((j + 0.5) * radiansPerDegree);
        for (int k = 0; k <= kBuckets; ++k) {
            const double start = static_cast<double>(k) / kBuckets - 1e-9;
            int below = 0;
            while (below < 45 && halfDegreeTangent[below] < start) ++below;
            firstCandidate[k] = static_cast<unsigned char>(below);
        }
    }
};

inline const OctantTable& Octants() {
    static const OctantTable table;
    return table;
}

// The rounded angle in degrees (0 .. 45) of the offset (along, across), 0 <= across <= along, along > 0.
inline int OctantDegrees(const OctantTable& t, std::int64_t along, std::int64_t across) {
    const double a = static_cast<double>(along), b = static_cast<double>(across);
    int m = t.firstCandidate[static_cast<int>(b / a * OctantTable::kBuckets)];
    while (m < 45 && b > t.halfDegreeTangent[m] * a) ++m;
    return m;
}

// The slot of an offset in the upper half plane (dyUp >= 0), both coordinates within reach.
inline int UpperHalfSlot(const OctantTable& t, std::int64_t dx, std::int64_t dyUp) {
    const std::int64_t a = dx < 0 ? -dx : dx;
    int quadrant;  // the angle of (|dx|, dyUp) in 0 .. 90
    if (dyUp <= a) quadrant = a == 0 ? 0 : OctantDegrees(t, a, dyUp);
    else quadrant = 90 - OctantDegrees(t, dyUp, a);
    return dx >= 0 ? quadrant : 180 - quadrant;
}

// The angle (0 .. 90) of every first-quadrant offset of up to kNear - 1 in both coordinates,
// taken from the octant rule once, for the small objects that make up most scenes.
constexpr int kNear = 64;
struct NearTable {
    unsigned char quadrant[kNear][kNear];  // [across][along]
    explicit NearTable(const OctantTable& t) {
        for (int b = 0; b < kNear; ++b)
            for (int a = 0; a < kNear; ++a) quadrant[b][a] = static_cast<unsigned char>(UpperHalfSlot(t, a, b));
    }
};

inline const NearTable& NearOffsets() {
    static const NearTable table(Octants());
    return table;
}

// The slot of an offset with both coordinates within kTableReach.
inline int SlotWithinReach(const OctantTable& t, std::int64_t dx, std::int64_t dyUp) {
    const std::int64_t a = dx < 0 ? -dx : dx, b = dyUp < 0 ? -dyUp : dyUp;
    int upper;  // the slot of (dx, |dyUp|) in the upper half plane
    if (a < kNear && b < kNear) {
        const int quadrant = NearOffsets().quadrant[b][a];
        upper = dx >= 0 ? quadrant : 180 - quadrant;
    } else {
        upper = UpperHalfSlot(t, dx, b);
    }
    if (dyUp >= 0) return upper;
    const int slot = kDirectionSlots - upper;  // the mirror below
    return slot == kDirectionSlots ? kDirectionSlots - 1 : slot;
}

}  // namespace detail

inline int SlotOf(std::int64_t dx, std::int64_t dyUp) {
    if (dx < -kTableReach || dx > kTableReach || dyUp < -kTableReach || dyUp > kTableReach)
        return SlotByAngle(dx, dyUp);
    return detail::SlotWithinReach(detail::Octants(), dx, dyUp);
}

}  // namespace tq
