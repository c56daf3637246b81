// What the diameter and radius sweeps share: direction slots, the farthest point per slot and the
// scan for extremes.
#include "items/sweep/SweepItems.h"

#include <cmath>
#include <cstdint>

namespace tq {

Direction DirectionOf(const CPoint& center, const CPoint& point) {
    // 64-bit differences: any center, even one far outside the image, gives a defined direction.
    const double dx = static_cast<double>(std::int64_t{point.x} - center.x);
    const double dy = static_cast<double>(std::int64_t{center.y} - point.y);
    double degrees = std::atan2(dy, dx) * 57.29577951308232;
    if (degrees < 0) degrees += 360.0;
    int slot = static_cast<int>(degrees + 0.5);  // in [0, 360.5): never out of int range
    if (slot == kSlotCount) slot = kSlotCount - 1;  // 359.5 and above stay in the last slot
    return Direction{slot, std::sqrt(dx * dx + dy * dy)};
}

void FillFarthest(const CTqSegMObject& object, const CPoint& center, double (&farDistance)[kSlotCount],
                  CPoint* farPoints) {
    for (double& d : farDistance) d = kEmptySlot;
    if (farPoints)
        for (int s = 0; s < kSlotCount; ++s) farPoints[s] = CPoint(-1, -1);
    const CPoint* p = object.GetBoundaryPoints();
    const int n = p ? object.GetBoundaryCount() : 0;
    for (const CPoint* end = p + (n > 0 ? n : 0); p != end; ++p) {
        const Direction direction = DirectionOf(center, *p);
        if (direction.distance > farDistance[direction.slot]) {  // strict: the first of equals keeps the slot
            farDistance[direction.slot] = direction.distance;
            if (farPoints) farPoints[direction.slot] = *p;
        }
    }
}

SlotExtremes ScanSlots(const double (&values)[kSlotCount]) {
    SlotExtremes e;
    for (int s = 0; s < kSlotCount; ++s) {
        const double v = values[s];
        if (v == kEmptySlot) continue;
        if (v > e.max) { e.max = v; e.maxSlot = s; }
        if (v < e.min) { e.min = v; e.minSlot = s; }
        e.sum += v;
        ++e.count;
    }
    return e;
}

}  // namespace tq
