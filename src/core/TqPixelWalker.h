// The walk over an object's own pixels: those inside its bounding rectangle whose label equals the
// object's ID. Written once for every item that accumulates over object pixels.
#pragma once

#include "TqImaging.h"

#include <cstddef>
#include <cstdint>

namespace tq {

class LabelWalker {
public:
    // `labels` is the label image (32-bit labels); null or another pixel size yields no pixels.
    explicit LabelWalker(const CTqImage* labels)
        : m_labels(labels && !labels->IsEmpty() && labels->GetBytesPerPixel() == 4 ? labels : nullptr),
          m_rows(m_labels ? m_labels->Get2DData() : nullptr) {}

    bool HasLabels() const { return m_labels != nullptr; }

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

// The same walk over an image that matches the label image pixel for pixel, of three bytes per
// pixel (colour, HSI) or, where the reader takes it, of one (intensity alone): visit(pixel) gets
// the first byte of the pixel.
class LabelImageWalker {
public:
    // Which pixel sizes a reader takes: three bytes only (it reads all three), or one or three
    // (it reads the first byte alone).
    enum Bytes { kThreeBytes, kOneOrThreeBytes };

    // Usable only when both images are present, the labels are 32-bit and the image has the label
    // image's width and height and a pixel size the reader takes; anything else is no image.
    LabelImageWalker(const CTqImage* labels, const CTqImage* image, Bytes accepted = kThreeBytes)
        : m_usable(Matches(labels, image, accepted)),
          m_pixelBytes(m_usable ? image->GetBytesPerPixel() : 0),
          m_labels(m_usable ? labels : nullptr),
          m_labelRows(m_usable ? labels->Get2DData() : nullptr),
          m_imageRows(m_usable ? image->Get2DData() : nullptr) {}

    bool IsUsable() const { return m_usable; }

    template <class Visit>
    void ForEachPixel(const CRect& rect, int label, Visit&& visit) const {
        if (!m_usable) return;
        const CRect r = TqClipToImage(rect, *m_labels);
        const std::uint32_t wanted = static_cast<std::uint32_t>(label);
        const std::size_t step = static_cast<std::size_t>(m_pixelBytes);
        for (int y = r.top; y < r.bottom; ++y) {
            const std::uint32_t* labelAt = reinterpret_cast<const std::uint32_t*>(m_labelRows[y]) + r.left;
            const std::uint32_t* const labelEnd = labelAt + (r.right - r.left);
            const unsigned char* pixel = m_imageRows[y] + step * static_cast<std::size_t>(r.left);
            for (; labelAt != labelEnd; ++labelAt, pixel += step)
                if (*labelAt == wanted) visit(pixel);
        }
    }

private:
    static bool Matches(const CTqImage* labels, const CTqImage* image, Bytes accepted) {
        if (!labels || !image || labels->IsEmpty() || labels->GetBytesPerPixel() != 4) return false;
        const int bytes = image->GetBytesPerPixel();
        const bool taken = bytes == 3 || (bytes == 1 && accepted == kOneOrThreeBytes);
        return taken && image->GetWidth() == labels->GetWidth() && image->GetHeight() == labels->GetHeight();
    }

    bool m_usable;
    int m_pixelBytes;
    const CTqImage* m_labels;
    unsigned char* const* m_labelRows;
    unsigned char* const* m_imageRows;
};

}  // namespace tq
