// TqSharedHoles.h - which label owns each hole of a label image, decided on the provisional
// labelling of the builder's first pass.
//
// A background region that does not reach the image border is a hole of a label that touches it
// (4-neighbours) and encloses it alone: with every pixel not of that label taken as background,
// the region cannot reach the border in 4-steps. A region that touches one label only is always
// enclosed by it alone. A region that no touching label encloses alone (a gap between labels
// that together close it) is nobody's hole: it joins the outer background.
#pragma once

#include "TqBorderFollow.h"

#include <cstdint>
#include <vector>

namespace tqkit {

// A hole whose owner is not the label just above its first pixel: both as provisional roots.
struct CHoleOwner {
    std::uint32_t hole;
    std::uint32_t owner;
};

// `labels` holds the provisional label of every pixel; `parent` is their union-find forest, with
// parent[l] <= l and label 0 the outer background; `foreground[l]` tells object labels from
// background ones. Every foreground label must be one set (a label image's label). Nobody's holes
// are joined to label 0 in `parent` (their roots get parent 0). Returns the holes owned by a
// label other than the one above their first pixel, which happens only when several touching
// labels enclose a hole alone: the first of them in raster order of its first pixel then owns it.
//
// Costs one pass over the pixels; only when some hole touches several labels, one more pass and,
// for each label touching such a hole, a flood over the label's bounding rectangle.
std::vector<CHoleOwner> ResolveSharedHoles(const CLabelRows& labels, std::vector<std::uint32_t>& parent,
                                           const std::vector<unsigned char>& foreground);

}  // namespace tqkit
