// The diameter sweep: per slot, the distance from its farthest point to the farthest point of the
// nearest occupied slot opposite it.
#include "items/sweep/SweepItems.h"

#include <cmath>
#include <cstdint>

namespace {

using tq::kEmptySlot;
using tq::kSlotCount;

double Distance(const CPoint& a, const CPoint& b) {
    const double dx = static_cast<double>(std::int64_t{a.x} - b.x);
    const double dy = static_cast<double>(std::int64_t{a.y} - b.y);
    return std::sqrt(dx * dx + dy * dy);
}

// The partner of occupied slot `slot`: the farthest point of the occupied slot nearest to the
// opposite direction, trying offsets 0, +1, -1, +2, -2, ... When the search comes round to the slot
// itself (offset +180), the slot is the only occupied one and its partner is the gravity center.
CPoint PartnerOf(int slot, const double (&farDistance)[kSlotCount], const CPoint (&farPoints)[kSlotCount],
                 const CPoint& center) {
    const int opposite = slot < 180 ? slot + 180 : slot - 180;
    if (farDistance[opposite] != kEmptySlot) return farPoints[opposite];
    for (int k = 1; k < 180; ++k) {
        const int ahead = (opposite + k) % kSlotCount;
        if (farDistance[ahead] != kEmptySlot) return farPoints[ahead];
        const int behind = (opposite - k + kSlotCount) % kSlotCount;
        if (farDistance[behind] != kEmptySlot) return farPoints[behind];
    }
    return center;
}

int FoldToHalfTurn(int slot) { return slot >= 180 ? slot - 180 : slot; }

}  // namespace

int CalculateDiameters(CTqBlobGauge* gauge, const char*, const char*) {
    static const std::array<const char*, 6> kNames{"Dia_DiameterMax", "Dia_DiameterMean", "Dia_DiameterMin",
                                                   "Dia_DMaxAngle", "Dia_DMinAngle", "Dia_DiameterRatio"};
    std::array<int, 6> ids{};
    const int centerId = tq::BeginGroupPass(*gauge, kNames, ids);
    if (centerId == -1) return -1;
    const auto [maxId, meanId, minId, maxAngleId, minAngleId, ratioId] = ids;
    const double c = gauge->GetCalibration();

    double farDistance[kSlotCount];
    CPoint farPoints[kSlotCount];
    double diameter[kSlotCount];
    for (int i = 0; i < gauge->GetTotalCount(); ++i) {
        CTqSegMObject& object = *gauge->GetMO(i);
        const CPoint center = object.GetData(centerId)->AsPoint();
        tq::FillFarthest(object, center, farDistance, farPoints);
        for (int s = 0; s < kSlotCount; ++s) {
            diameter[s] = farDistance[s] == kEmptySlot
                              ? kEmptySlot
                              : Distance(farPoints[s], PartnerOf(s, farDistance, farPoints, center));
        }
        const tq::SlotExtremes e = tq::ScanSlots(diameter);
        const bool any = e.count >= 1;
        tq::StoreIfPresent(object, maxId, any ? e.max * c : 0.0);
        tq::StoreIfPresent(object, minId, any ? e.min * c : 0.0);
        tq::StoreIfPresent(object, meanId, any ? c * (e.sum / e.count) : 0.0);
        tq::StoreIfPresent(object, maxAngleId, any ? FoldToHalfTurn(e.maxSlot) : 0);
        tq::StoreIfPresent(object, minAngleId, any ? FoldToHalfTurn(e.minSlot) : 0);
        tq::StoreIfPresent(object, ratioId, any ? (e.min * c) / (e.max * c) : 0.0);
    }
    return 0;
}

#define TQ_DIAMETER_ITEM(ClassName, Name, Type, ValueType) \
    TQ_DEFINE_SWEEP_ITEM(ClassName, "Group_Diameter", Name, Type, ValueType, CalculateDiameters, false)

TQ_DIAMETER_ITEM(CMIDiameterMax, "Dia_DiameterMax", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterMean, "Dia_DiameterMean", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterMin, "Dia_DiameterMin", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterRatio, "Dia_DiameterRatio", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDMaxAngle, "Dia_DMaxAngle", TQT_RDT_INT, int)
TQ_DIAMETER_ITEM(CMIDMinAngle, "Dia_DMinAngle", TQT_RDT_INT, int)
