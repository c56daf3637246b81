// TqSegmentBuilder.h - how the segmentation builder splits a large mask into strips of rows.
#pragma once

namespace tqkit {

// The number of strips of rows that CTqSegmentation::CreateFromMask labels a width x height mask
// in at once with `threads` threads; 1 for the serial path (one thread, or a mask too small for
// the strips to pay off).
int MaskStripCount(int width, int height, int threads);

}  // namespace tqkit
