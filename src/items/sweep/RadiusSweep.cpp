// The radius sweep: per slot, the greatest distance of a boundary point from the gravity center.
#include "items/sweep/SweepItems.h"

int CalculateRadii(CTqBlobGauge* gauge, const char*, const char*) {
    static const std::array<const char*, 6> kNames{"Rad_RadiusMax", "Rad_RadiusMean", "Rad_RadiusMin",
                                                   "Rad_RMaxAngle", "Rad_RMinAngle", "Rad_RadiusRatio"};
    std::array<int, 6> ids{};
    const int centerId = tq::BeginGroupPass(*gauge, kNames, ids);
    if (centerId == -1) return -1;
    const auto [maxId, meanId, minId, maxAngleId, minAngleId, ratioId] = ids;
    const double c = gauge->GetCalibration();

    double radius[tq::kSlotCount];
    for (int i = 0; i < gauge->GetTotalCount(); ++i) {
        CTqSegMObject& object = *gauge->GetMO(i);
        tq::FillFarthest(object, object.GetData(centerId)->AsPoint(), radius, nullptr);
        const tq::SlotExtremes e = tq::ScanSlots(radius);
        const bool any = e.count >= 1;
        tq::StoreIfPresent(object, maxId, any ? e.max * c : 0.0);
        tq::StoreIfPresent(object, meanId, any ? c * (e.sum / e.count) : 0.0);
        tq::StoreIfPresent(object, minId, any ? e.min * c : 0.0);
        tq::StoreIfPresent(object, maxAngleId, any ? e.maxSlot : 0);
        tq::StoreIfPresent(object, minAngleId, any ? e.minSlot : 0);
        tq::StoreIfPresent(object, ratioId, any ? (e.min * c) / (e.max * c) : 0.0);
    }
    return 0;
}

// The angle items apply the bound texts even when the sweep could not run, but never test values
// that this run did not compute.
#define TQ_RADIUS_ITEM(ClassName, Name, Type, ValueType, BoundsWhenMissing) \
    TQ_DEFINE_SWEEP_ITEM(ClassName, "Group_Radius", Name, Type, ValueType, CalculateRadii, BoundsWhenMissing)

TQ_RADIUS_ITEM(CMIRadiusMax, "Rad_RadiusMax", TQT_RDT_DOUBLE, double, false)
TQ_RADIUS_ITEM(CMIRadiusMean, "Rad_RadiusMean", TQT_RDT_DOUBLE, double, false)
TQ_RADIUS_ITEM(CMIRadiusMin, "Rad_RadiusMin", TQT_RDT_DOUBLE, double, false)
TQ_RADIUS_ITEM(CMIRadiusRatio, "Rad_RadiusRatio", TQT_RDT_DOUBLE, double, false)
TQ_RADIUS_ITEM(CMIRMaxAngle, "Rad_RMaxAngle", TQT_RDT_INT, int, true)
TQ_RADIUS_ITEM(CMIRMinAngle, "Rad_RMinAngle", TQT_RDT_INT, int, true)
