// Packed images with a row table.
#include "TqImaging.h"

#include <algorithm>
#include <limits>
#include <new>

CTqImage::CTqImage(const CTqImage& other)
    : m_width(other.m_width), m_height(other.m_height), m_bytesPerPixel(other.m_bytesPerPixel),
      m_pixels(other.m_pixels) {
    RebuildRows();
}

CTqImage& CTqImage::operator=(const CTqImage& other) {
    if (this != &other) {
        CTqImage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Moving a vector keeps its buffer, so the moved row table still points at the right pixels.
CTqImage::CTqImage(CTqImage&& other) noexcept
    : m_width(other.m_width), m_height(other.m_height), m_bytesPerPixel(other.m_bytesPerPixel),
      m_pixels(std::move(other.m_pixels)), m_rows(std::move(other.m_rows)) {
    other.Destroy();
}

CTqImage& CTqImage::operator=(CTqImage&& other) noexcept {
    if (this != &other) {
        m_width = other.m_width;
        m_height = other.m_height;
        m_bytesPerPixel = other.m_bytesPerPixel;
        m_pixels = std::move(other.m_pixels);
        m_rows = std::move(other.m_rows);
        other.Destroy();
    }
    return *this;
}

int CTqImage::Create(int width, int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
    const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 4;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel);
    if (w > limit / bpp || w * bpp > limit / h) return 0;
    const std::size_t bytes = w * bpp * h;
    try {
        std::vector<std::uint32_t> pixels((bytes + 3) / 4, 0u);
        std::vector<unsigned char*> rows(h);
        m_pixels.swap(pixels);
        m_rows.swap(rows);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    m_width = width;
    m_height = height;
    m_bytesPerPixel = bytesPerPixel;
    RebuildRows();
    return 1;
}

void CTqImage::Destroy() {
    m_width = m_height = m_bytesPerPixel = 0;
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_rows.clear();
    m_rows.shrink_to_fit();
}

CRect TqClipToImage(const CRect& rect, const CTqImage& image) {
    CRect clipped(std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, image.GetWidth()),
                  std::min(rect.bottom, image.GetHeight()));
    if (clipped.IsRectEmpty()) return CRect();
    return clipped;
}

void CTqImage::RebuildRows() {
    m_rows.resize(static_cast<std::size_t>(m_height));
    unsigned char* base = reinterpret_cast<unsigned char*>(m_pixels.data());
    const std::size_t stride = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_bytesPerPixel);
    for (std::size_t y = 0; y < m_rows.size(); ++y) m_rows[y] = base + y * stride;
}
