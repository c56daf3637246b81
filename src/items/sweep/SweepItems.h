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

// Starts a group pass: the gravity center's ID (evaluated on demand), the IDs of the group's items
// by name (-1 for an item that is not there), and the check flag of each found item set.
// Returns -1 after showing the message when the gravity center item is missing.
template <std::size_t N>
int BeginGroupPass(CTqBlobGauge& gauge, const std::array<const char*, N>& names, std::array<int, N>& ids) {
    const int center = gauge.CheckMI("General_GravityCenter");
    if (center == -1) {
        AfxMessageBox(kMissingGravityCenter, MB_OK, 0);
        return -1;
    }
    for (std::size_t k = 0; k < N; ++k) ids[k] = gauge.GetMIID(names[k]);
    for (std::size_t k = 0; k < N; ++k)
        if (ids[k] != -1) gauge.SetCheckMIP(ids[k]);
    return center;
}

template <class T>
void StoreIfPresent(CTqSegMObject& object, int id, T value) {
    if (id != -1) object.SetValue(id, value);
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
