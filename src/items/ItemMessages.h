// Messages an item shows when one of its prerequisite items is missing. Each ends with a blank.
#pragma once

namespace tq {

inline constexpr const char* kMissingArea = "There is not exist measure item \"Area\" ";
inline constexpr const char* kMissingHoleArea = "There is not exist measure item \"Hole Area\" ";
inline constexpr const char* kMissingAreaWithHole = "There is not exist measure item \"Area with Hole\" ";
// Compactness and roundness write the name without blanks.
inline constexpr const char* kMissingAreaWithHoleShort = "There is not exist measure item \"AreaWithHole\" ";
inline constexpr const char* kMissingPerimeter = "There is not exist measure item \"Perimeter\" ";
inline constexpr const char* kMissingDiameterMax = "There is not exist measure item \"Diameter Max\" ";
inline constexpr const char* kMissingGravityCenter = "There is not exist measure item \"Gravity Center\" ";

}  // namespace tq
