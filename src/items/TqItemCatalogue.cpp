// The catalogue: every built-in item class, listed once, in catalogue order. An item's ID after
// Create is its row here.
#include "core/TqCatalogue.h"
#include "items/density/DensityItems.h"
#include "items/rect/RectItems.h"
#include "items/shape/ShapeItems.h"
#include "items/sweep/SweepItems.h"

#include <memory>

namespace {

using Factory = CTqSegMIBase* (*)();

template <class Item>
CTqSegMIBase* Make() {
    return new Item;
}

const Factory kCatalogue[] = {
    // Group_General
    Make<CMIArea>, Make<CMIAreaWithHole>, Make<CMICompactness>, Make<CMIGravityCenter>, Make<CMIHoleArea>,
    Make<CMIHoleCount>, Make<CMIHoleRatio>, Make<CMIPerimeter>, Make<CMIPerimeterWithHole>, Make<CMIRoundness>,
    // Group_MER
    Make<CMIMERArea>, Make<CMIMERCenter>, Make<CMIMERHeight>, Make<CMIMERRatio>, Make<CMIMERWidth>,
    // Group_Density
    Make<CMIDensityBlue>, Make<CMIDensityGreen>, Make<CMIDensityMax>, Make<CMIDensityMean>, Make<CMIDensityMin>,
    Make<CMIDensityRed>, Make<CMIDensityStdDev>, Make<CMIDensitySum>,
    // Group_Diameter
    Make<CMIDiameterMax>, Make<CMIDiameterMean>, Make<CMIDiameterMin>, Make<CMIDiameterRatio>, Make<CMIDMaxAngle>,
    Make<CMIDMinAngle>,
    // Group_Radius
    Make<CMIRadiusMax>, Make<CMIRadiusMean>, Make<CMIRadiusMin>, Make<CMIRadiusRatio>, Make<CMIRMaxAngle>,
    Make<CMIRMinAngle>,
    // Group_GA
    Make<CMIPerArea>,
};

}  // namespace

void tq::CreateCatalogueItems(CPtrArray& items) {
    for (Factory make : kCatalogue) {
        std::unique_ptr<CTqSegMIBase> item(make());
        items.Add(item.get());
        (void)item.release();  // the list owns it now
    }
}
