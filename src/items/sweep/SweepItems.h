// The diameter and radius items: each group is computed in one sweep over every object's boundary,
// sorted into 360 one-degree direction slots around the object's gravity center.
#pragma once

#include "core/TqItemProtocol.h"
#include "items/ItemMessages.h"

#include <array>
#include <cstddef>

TQ_DECLARE_ITEM(CMIDiameterMax);
TQ_DECLARE_ITEM(CMIDiameterMean);
TQ_DECLARE_ITEM(CMIDiameterMin);
TQ_DECLARE_ITEM(CMIDiameterRatio);
TQ_DECLARE_ITEM(CMIDMaxAngle);
TQ_DECLARE_ITEM(CMIDMinAngle);
TQ_DECLARE_ITEM(CMIRadiusMax);
TQ_DECLARE_ITEM(CMIRadiusMean);
TQ_DECLARE_ITEM(CMIRadiusMin);
TQ_DECLARE_ITEM(CMIRadiusRatio);
TQ_DECLARE_ITEM(CMIRMaxAngle);
TQ_DECLARE_ITEM(CMIRMinAngle);

// The group passes. Each evaluates the gravity center, sets the check flags of every item of its
// group and stores all six values of every object. Returns -1 (after the message) when the gravity
// center item is missing, else 0. The bound texts are not used.
int CalculateDiameters(CTqBlobGauge* gauge, const char* lowerBound, const char* upperBound);
int CalculateRadii(CTqBlobGauge* gauge, const char* lowerBound, const char* upperBound);

namespace tq {

constexpr int kSlotCount = 360;
constexpr double kEmptySlot = -1.0;

// The direction of a point seen from the gravity center, in whole degrees counter-clockwise from
// growing columns with rows counted upward (90 points toward row 0), and its distance.
struct Direction {
    int slot;
    double distance;
};
Direction DirectionOf(const CPoint& center, const CPoint& point);

// The distance of two points, from 64-bit differences.
double Distance(const CPoint& a, const CPoint& b);

// Per slot, the greatest distance of a boundary point in that direction (kEmptySlot when none) and,
// when `farPoints` is given, the first point at that distance.
void FillFarthest(const CTqSegMObject& object, const CPoint& center, double (&farDistance)[kSlotCount],
                  CPoint* farPoints);

// Largest and smallest entry over the occupied slots (lowest slot on ties), their sum and count.
struct SlotExtremes {
    double max = -1.0;
    int maxSlot = 0;
    double min = 1e12;
    int minSlot = 0;
    double sum = 0.0;
    int count = 0;
};
SlotExtremes ScanSlots(const double (&values)[kSlotCount]);

// The six values of a group, in the order of its item names: largest, mean, smallest, direction of
// the largest, direction of the smallest, smallest / largest.
using GroupNames = std::array<const char*, 6>;
struct GroupValues {
    double max = 0.0;
    double mean = 0.0;
    double min = 0.0;
    int maxAngle = 0;
    int minAngle = 0;
    double ratio = 0.0;
};

// The group's values from the extremes of the occupied slots, scaled by the calibration c; all
// zero when no slot is occupied. `foldAngles` gives directions 0 to 179 (a diameter has two ends).
GroupValues ValuesOf(const SlotExtremes& e, double c, bool foldAngles);

// Starts a group pass: the gravity center's ID (evaluated on demand), the IDs of the group's items
// by name (-1 for an item that is not there), and the check flag of each found item set.
// Returns -1 after showing the message when the gravity center item is missing.
int BeginGroupPass(CTqBlobGauge& gauge, const GroupNames& names, std::array<int, 6>& ids);

// Stores the values under the IDs that are not -1.
void StoreGroupValues(CTqSegMObject& object, const std::array<int, 6>& ids, const GroupValues& values);

// A group pass: for each object, `fillSlots(object, center, slotValues)` gives the value of every
// direction slot (kEmptySlot where there is none); their extremes are the group's values.
// Returns -1 when the gravity center item is missing, else 0.
template <class FillSlots>
int RunGroupPass(CTqBlobGauge& gauge, const GroupNames& names, bool foldAngles, FillSlots fillSlots) {
    std::array<int, 6> ids{};
    const int centerId = BeginGroupPass(gauge, names, ids);
    if (centerId == -1) return -1;
    const double c = gauge.GetCalibration();
    double slotValues[kSlotCount];
    for (int i = 0; i < gauge.GetTotalCount(); ++i) {
        CTqSegMObject& object = *gauge.GetMO(i);
        fillSlots(object, object.GetData(centerId)->AsPoint(), slotValues);
        StoreGroupValues(object, ids, ValuesOf(ScanSlots(slotValues), c, foldAngles));
    }
    return 0;
}

using GroupPass = int (*)(CTqBlobGauge*, const char*, const char*);

// Calculate of a sweep item: runs the group pass unless this run already did, then applies the
// item's own bounds to its stored values (on every call). Returns 0 when the values were not
// computed; `boundsWhenMissing` still applies the bound texts then, without testing any value.
template <class T>
int CalculateSweepItem(CTqSegMIBase& item, CTqBlobGauge* gauge, const char* lower, const char* upper,
                       GroupPass pass, bool boundsWhenMissing = false) {
    if (!gauge->GetCheckMIP(item.GetID())) pass(gauge, lower, upper);
    if (!gauge->GetCheckMIP(item.GetID())) {
        if (boundsWhenMissing) item.SetBound(lower, upper);
        return 0;
    }
    TestStoredValues<T>(item, gauge, lower, upper);
    return 1;
}

}  // namespace tq

// Defines an item class of a sweep group: its identity and its Calculate over the group pass.
#define TQ_DEFINE_SWEEP_ITEM(ClassName, Group, Name, Type, ValueType, Pass, BoundsWhenMissing)              \
    ClassName::ClassName() { SetBaseInfo(Group, Name, "", "", Type); }                                      \
    int ClassName::Calculate(CTqBlobGauge* gauge, const char* lowerBound, const char* upperBound) {         \
        return tq::CalculateSweepItem<ValueType>(*this, gauge, lowerBound, upperBound, Pass, BoundsWhenMissing); \
    }
