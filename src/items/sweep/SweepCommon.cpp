// What the diameter and radius sweeps share: direction slots, the farthest point per slot and the
// scan for extremes.
#include "items/sweep/SweepItems.h"

#include <cmath>
#include <cstdint>

namespace tq {

// 64-bit differences: any center, even one far outside the image, gives defined values.
double Distance(const CPoint& a, const CPoint& b) {
    const double dx = static_cast<double>(std::int64_t{a.x} - b.x);
    const double dy = static_cast<double>(std::int64_t{a.y} - b.y);
    return std::sqrt(dx * dx + dy * dy);
}

Direction DirectionOf(const CPoint& center, const CPoint& point) {
    const double dx = static_cast<double>(std::int64_t{point.x} - center.x);
    const double dy = static_cast<double>(std::int64_t{center.y} - point.y);  // rows count upward
    double degrees = std::atan2(dy, dx) * 57.29577951308232;
    if (degrees < 0) degrees += 360.0;
    int slot = static_cast<int>(degrees + 0.5);  // in [0, 360.5): never out of int range
    if (slot == kSlotCount) slot = kSlotCount - 1;  // 359.5 and above stay in the last slot
    return Direction{slot, Distance(point, center)};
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

GroupValues ValuesOf(const SlotExtremes& e, double c, bool foldAngles) {
    GroupValues v;
    if (e.count < 1) return v;
    auto fold = [foldAngles](int slot) { return foldAngles && slot >= 180 ? slot - 180 : slot; };
    v.max = e.max * c;
    v.mean = c * (e.sum / e.count);
    v.min = e.min * c;
    v.maxAngle = fold(e.maxSlot);
    v.minAngle = fold(e.minSlot);
    v.ratio = (e.min * c) / (e.max * c);  // 0 / 0 for a one-point object gives NaN on purpose
    return v;
}

int BeginGroupPass(CTqBlobGauge& gauge, const GroupNames& names, std::array<int, 6>& ids) {
    const int center = gauge.CheckMI("General_GravityCenter");
    if (center == -1) {
        AfxMessageBox(kMissingGravityCenter, MB_OK, 0);
        return -1;
    }
    for (std::size_t k = 0; k < names.size(); ++k) ids[k] = gauge.GetMIID(names[k]);
    for (int id : ids)
        if (id != -1) gauge.SetCheckMIP(id);  // all flags before any value, selected or not
    return center;
}

void StoreGroupValues(CTqSegMObject& object, const std::array<int, 6>& ids, const GroupValues& values) {
    const auto [maxId, meanId, minId, maxAngleId, minAngleId, ratioId] = ids;
    if (maxId != -1) object.SetValue(maxId, values.max);
    if (meanId != -1) object.SetValue(meanId, values.mean);
    if (minId != -1) object.SetValue(minId, values.min);
    if (maxAngleId != -1) object.SetValue(maxAngleId, values.maxAngle);
    if (minAngleId != -1) object.SetValue(minAngleId, values.minAngle);
    if (ratioId != -1) object.SetValue(ratioId, values.ratio);
}

}  // namespace tq
