// The shape items of "Group_General".
#pragma once

#include "core/TqItemProtocol.h"
#include "items/ItemMessages.h"

TQ_DECLARE_ITEM(CMIArea);
TQ_DECLARE_ITEM(CMIAreaWithHole);
TQ_DECLARE_ITEM(CMICompactness);
TQ_DECLARE_ITEM(CMIGravityCenter);
TQ_DECLARE_ITEM(CMIHoleArea);
TQ_DECLARE_ITEM(CMIHoleCount);
TQ_DECLARE_ITEM(CMIHoleRatio);
TQ_DECLARE_ITEM(CMIPerimeter);
TQ_DECLARE_ITEM(CMIPerimeterWithHole);
TQ_DECLARE_ITEM(CMIRoundness);

namespace tq {

// Calls visit(hole) for the measured object of every hole of `object`, in child order. A hole
// position outside the measured-object list raises the invalid-argument error.
template <class Visit>
void ForEachHole(CTqBlobGauge& gauge, CTqSegMObject& object, Visit&& visit) {
    CUIntArray& holes = object.GetChildIDArray();
    for (int k = 0; k < holes.GetSize(); ++k) visit(ChildObject(gauge, holes[k]));
}

}  // namespace tq
