// The walk over an object's own pixels: those inside its bounding rectangle whose label equals the
// object's ID. Written once for every item that accumulates over object pixels.
#pragma once

#include "TqImaging.h"

#include <cstdint>

namespace tq {

class LabelWalker {
public:
    // `labels` is the label image (32-bit labels); null or another pixel size yields no pixels.
    explicit LabelWalker(const CTqImage* labels)
        : m_labels(labels && !labels->IsEmpty() && labels->GetBytesPerPixel() == 4 ? labels : nullptr),
          m_rows(m_labels ? m_labels->Get2DData() : nullptr) {}

    // Calls visit(x, y) for every pixel of `rect` (clipped to the image, so any rectangle is safe)
    // that carries `label`, row by row from the top, left to right.
    template <class Visit>
    void ForEachPixel(const CRect& rect, int label, Visit&& visit) const {
        if (!m_labels) return;
        const CRect r = TqClipToImage(rect, *m_labels);
        const std::uint32_t wanted = static_cast<std::uint32_t>(label);
        for (int y = r.top; y < r.bottom; ++y) {
            const std::uint32_t* row = reinterpret_cast<const std::uint32_t*>(m_rows[y]);
            for (int x = r.left; x < r.right; ++x)
                if (row[x] == wanted) visit(x, y);
        }
    }

private:
    const CTqImage* m_labels;
    unsigned char* const* m_rows;
};

}  // namespace tq
