// TqBorderFollow.h - the outer border of one pixel set of a label image, followed the way
// Suzuki and Abe's border following (and so OpenCV's findContours) goes round an outer border.
#pragma once

#include "TqAfx.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tqkit {

// A label image with packed rows, read-only: labels[y * width + x] is the label of pixel (x, y).
struct CLabelRows {
    const std::uint32_t* labels;
    int width;
    int height;
};

// Replaces `chain` with the outer border of the 8-connected set of pixels labelled `id` that holds
// `start`, which must be the set's first pixel in raster order (topmost row, then leftmost column).
//
// The chain runs counter-clockwise on screen (rows grow downward) from `start` in 8-connected steps,
// passes a pixel once for every time the border touches it (a one-pixel-wide part is visited on the
// way out and on the way back) and ends with `start` again, so that the closing step is part of it.
// A set of one pixel gives the single point `start`.
//
// Returns false, with the chain unfinished, when it would hold more than `maxPoints` points.
bool FollowOuterBorder(const CLabelRows& image, std::uint32_t id, CPoint start, std::size_t maxPoints,
                       std::vector<CPoint>& chain);

}  // namespace tqkit
