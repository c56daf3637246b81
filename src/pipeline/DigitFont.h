// A 3 x 5 pixel font of the digits 0 to 9, for numbering objects on overlay pictures.
#pragma once

#include <cstdint>

namespace tqpipe {

inline constexpr int kDigitWidth = 3, kDigitHeight = 5;

// Row by row from the top; bit 2 is the left column, bit 0 the right one.
inline constexpr std::uint8_t kDigitRows[10][kDigitHeight] = {
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
};

// Whether the font's pixel (column x, row y) of `digit` is lit.
constexpr bool DigitPixel(int digit, int x, int y) { return (kDigitRows[digit][y] >> (kDigitWidth - 1 - x)) & 1; }

}  // namespace tqpipe
