// CatalogueTable.h - the built-in item catalogue as the tests expect it: one row per item, in
// catalogue order. Every test that needs an item's place, group, name, column name or value type
// takes it from here, so the gauge is held against one table.
#pragma once

#include "TqImaging.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

struct CatalogueRow {
    int position;           // place in the catalogue; the item's ID after Create without a configuration
    const char* groupName;
    const char* itemName;
    const char* dispName;   // the column name the catalogue gives; only the area has one
    TQT_RDataType type;
};

inline const std::vector<CatalogueRow>& CatalogueRows() {
    static const std::vector<CatalogueRow> rows = {
        {0, "Group_General", "General_Area", "Area", TQT_RDT_DOUBLE},
        {1, "Group_General", "General_AreaWithHole", "", TQT_RDT_DOUBLE},
        {2, "Group_General", "General_Compactness", "", TQT_RDT_DOUBLE},
        {3, "Group_General", "General_GravityCenter", "", TQT_RDT_POINT},
        {4, "Group_General", "General_HoleArea", "", TQT_RDT_DOUBLE},
        {5, "Group_General", "General_HoleCount", "", TQT_RDT_INT},
        {6, "Group_General", "General_HoleRatio", "", TQT_RDT_DOUBLE},
        {7, "Group_General", "General_Perimeter", "", TQT_RDT_DOUBLE},
        {8, "Group_General", "General_PerimeterWithHole", "", TQT_RDT_DOUBLE},
        {9, "Group_General", "General_Roundness", "", TQT_RDT_DOUBLE},
        {10, "Group_MER", "MER_Area", "", TQT_RDT_DOUBLE},
        {11, "Group_MER", "MER_Center", "", TQT_RDT_POINT},
        {12, "Group_MER", "MER_Height", "", TQT_RDT_DOUBLE},
        {13, "Group_MER", "MER_Ratio", "", TQT_RDT_DOUBLE},
        {14, "Group_MER", "MER_Width", "", TQT_RDT_DOUBLE},
        {15, "Group_Density", "Density_Blue", "", TQT_RDT_DOUBLE},
        {16, "Group_Density", "Density_Green", "", TQT_RDT_DOUBLE},
        {17, "Group_Density", "Density_Max", "", TQT_RDT_DOUBLE},
        {18, "Group_Density", "Density_Mean", "", TQT_RDT_DOUBLE},
        {19, "Group_Density", "Density_Min", "", TQT_RDT_DOUBLE},
        {20, "Group_Density", "Density_Red", "", TQT_RDT_DOUBLE},
        {21, "Group_Density", "Density_StdDev", "", TQT_RDT_DOUBLE},
        {22, "Group_Density", "Density_Sum", "", TQT_RDT_DOUBLE},
        {23, "Group_Diameter", "Dia_DiameterMax", "", TQT_RDT_DOUBLE},
        {24, "Group_Diameter", "Dia_DiameterMean", "", TQT_RDT_DOUBLE},
        {25, "Group_Diameter", "Dia_DiameterMin", "", TQT_RDT_DOUBLE},
        {26, "Group_Diameter", "Dia_DiameterRatio", "", TQT_RDT_DOUBLE},
        {27, "Group_Diameter", "Dia_DMaxAngle", "", TQT_RDT_INT},
        {28, "Group_Diameter", "Dia_DMinAngle", "", TQT_RDT_INT},
        {29, "Group_Radius", "Rad_RadiusMax", "", TQT_RDT_DOUBLE},
        {30, "Group_Radius", "Rad_RadiusMean", "", TQT_RDT_DOUBLE},
        {31, "Group_Radius", "Rad_RadiusMin", "", TQT_RDT_DOUBLE},
        {32, "Group_Radius", "Rad_RadiusRatio", "", TQT_RDT_DOUBLE},
        {33, "Group_Radius", "Rad_RMaxAngle", "", TQT_RDT_INT},
        {34, "Group_Radius", "Rad_RMinAngle", "", TQT_RDT_INT},
        {35, "Group_GA", "GA_PerArea", "", TQT_RDT_DOUBLE},
    };
    return rows;
}

inline int CatalogueSize() { return static_cast<int>(CatalogueRows().size()); }

// The row of `itemName` (exact name); throws std::out_of_range when the table has no such item.
inline const CatalogueRow& CatalogueRowOf(const char* itemName) {
    for (const CatalogueRow& row : CatalogueRows())
        if (std::strcmp(row.itemName, itemName) == 0) return row;
    throw std::out_of_range(std::string("no catalogue row for ") + itemName);
}

inline int CataloguePosition(const char* itemName) { return CatalogueRowOf(itemName).position; }
