// Text to values and values to text, strictly: a value must be the whole text, and numbers print
// as the shortest text that reads back to the same double.
#pragma once

#include "TqAfx.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace blobgauge {

std::optional<double> ParseDouble(std::string_view text);
std::optional<long long> ParseInteger(std::string_view text);
// "x,y" with two integers.
std::optional<CPoint> ParsePoint(std::string_view text);
// Splits at every `separator`; empty parts are kept.
std::vector<std::string> Split(std::string_view text, char separator);
std::string_view Trim(std::string_view text);

// Shortest round-trip text; NaN as "nan", infinities as "inf" and "-inf".
std::string FormatDouble(double value);

}  // namespace blobgauge
