// The walk over an object's own pixels: those inside its bounding rectangle whose label equals the
// object's ID. Written once for every item that accumulates over object pixels.
#pragma once

#include "TqImaging.h"

#include <algorithm>
#include <cstdint>

namespace tq {

class LabelWalker {
public:
    // `labels` is the label image (32-bit labels); null or another pixel size yields no pixels.
    explicit LabelWalker(const CTqImage* labels) {
        if (labels && !labels->IsEmpty() && labels->GetBytesPerPixel() == 4) {
            m_rows = labels->Get2DData();
            m_width = labels->GetWidth();
            m_height = labels->GetHeight();
        }
    }

    // Calls visit(x, y) for every pixel of `rect` (clipped to the image, so any rectangle is safe)
    // that carries `label`, row by row from the top, left to right.
    template <class Visit>
    void ForEachPixel(const CRect& rect, int label, Visit&& visit) const {
        const int left = std::max(rect.left, 0);
        const int top = std::max(rect.top, 0);
        const int right = std::min(rect.right, m_width);
        const int bottom = std::min(rect.bottom, m_height);
        const std::uint32_t wanted = static_cast<std::uint32_t>(label);
        for (int y = top; y < bottom; ++y) {
            const std::uint32_t* row = reinterpret_cast<const std::uint32_t*>(m_rows[y]);
            for (int x = left; x < right; ++x)
                if (row[x] == wanted) visit(x, y);
        }
    }

private:
    unsigned char* const* m_rows = nullptr;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace tq
