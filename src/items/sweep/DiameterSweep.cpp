// The diameter sweep: per slot, the distance from its farthest point to the farthest point of the
// nearest occupied slot opposite it.
#include "items/sweep/SweepItems.h"

int CalculateDiameters(CTqBlobGauge* gauge, const char*, const char*) {
    static const tq::GroupNames kNames{"Dia_DiameterMax", "Dia_DiameterMean", "Dia_DiameterMin",
                                       "Dia_DMaxAngle", "Dia_DMinAngle", "Dia_DiameterRatio"};
    return tq::RunGroupPass(*gauge, kNames, true, [](const tq::ObjectSweeps& s) { return s.diameter; });
}

#define TQ_DIAMETER_ITEM(ClassName, Name, Type, ValueType) \
    TQ_DEFINE_SWEEP_ITEM(ClassName, "Group_Diameter", Name, Type, ValueType, CalculateDiameters, false)

TQ_DIAMETER_ITEM(CMIDiameterMax, "Dia_DiameterMax", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterMean, "Dia_DiameterMean", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterMin, "Dia_DiameterMin", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDiameterRatio, "Dia_DiameterRatio", TQT_RDT_DOUBLE, double)
TQ_DIAMETER_ITEM(CMIDMaxAngle, "Dia_DMaxAngle", TQT_RDT_INT, int)
TQ_DIAMETER_ITEM(CMIDMinAngle, "Dia_DMinAngle", TQT_RDT_INT, int)
