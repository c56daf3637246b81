// The bounding-rectangle items of "Group_MER". They read only the rectangle the segmentation keeps
// for each object (right and bottom outside), never its pixels.
#pragma once

#include "core/TqItemProtocol.h"

TQ_DECLARE_ITEM(CMIMERArea);
TQ_DECLARE_ITEM(CMIMERCenter);
TQ_DECLARE_ITEM(CMIMERHeight);
TQ_DECLARE_ITEM(CMIMERRatio);
TQ_DECLARE_ITEM(CMIMERWidth);
