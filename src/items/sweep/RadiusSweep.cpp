// The radius sweep: per slot, the greatest distance of a boundary point from the gravity center.
#include "items/sweep/SweepItems.h"

int CalculateRadii(CTqBlobGauge* gauge, const char*, const char*) {
    static const tq::GroupNames kNames{"Rad_RadiusMax", "Rad_RadiusMean", "Rad_RadiusMin",
                                       "Rad_RMaxAngle", "Rad_RMinAngle", "Rad_RadiusRatio"};
    return tq::RunGroupPass(*gauge, kNames, false, [](const tq::ObjectSweeps& s) { return s.radius; });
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
