// The diameter sweep: per slot, the distance from its farthest point to the farthest point of the
// nearest occupied slot opposite it.
#include "items/sweep/SweepItems.h"

namespace {

using tq::kEmptySlot;
using tq::kSlotCount;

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

}  // namespace

int CalculateDiameters(CTqBlobGauge* gauge, const char*, const char*) {
    static const tq::GroupNames kNames{"Dia_DiameterMax", "Dia_DiameterMean", "Dia_DiameterMin",
                                       "Dia_DMaxAngle", "Dia_DMinAngle", "Dia_DiameterRatio"};
    double farDistance[kSlotCount];
    CPoint farPoints[kSlotCount];
    return tq::RunGroupPass(*gauge, kNames, true, [&](const CTqSegMObject& object, const CPoint& center,
                                                      double (&diameter)[kSlotCount]) {
        tq::FillFarthest(object, center, farDistance, farPoints);
        for (int s = 0; s < kSlotCount; ++s) {
            diameter[s] = farDistance[s] == kEmptySlot
                              ? kEmptySlot
                              : tq::Distance(farPoints[s], PartnerOf(s, farDistance, farPoints, center));
        }
    });
}

#define TQ_DIAMETER_ITEM(ClassName, Name, Type, ValueType) \
    TQ_DEFINE_SWEEP_ITEM(ClassName, "Group_Diameter", Name, Type, ValueType, CalculateDiameters, false)

TQ_DIAMETER_ITEM(CMIDiameterMax, "Dia_DiameterMax", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterMean, "Dia_DiameterMean", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterMin, "Dia_DiameterMin", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterRatio, "Dia_DiameterRatio", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDMaxAngle, "Dia_DMaxAngle", TQT_RDT_INT, int)
TQ_DIAMETER_ITEM(CMIDMinAngle, "Dia_DMinAngle", TQT_RDT_INT, int)
