// The memory budget of a batch: before an image is decoded, its worker reserves what measuring it
// will take, estimated from the headers of its files, and waits while the reservations of the
// other workers leave too little room.
#pragma once

#include "TqPipeline.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace blobgauge {

// Bytes per pixel that measuring takes beside the decoded files: the colour and HSI images (3
// each), the mask and the label image (1 and 4), the segmentation's own copies and the gauge's
// buffers. Measured: a 4096 x 4096 RGB PNG of 10,000 blobs peaks at 17.3 bytes per pixel in all.
constexpr std::uint64_t kMeasureBytesPerPixel = 16;

// What measuring `files` will take: every file's decoded raster plus kMeasureBytesPerPixel per
// pixel of the image. A file whose header cannot be read counts as nothing; its read fails later.
std::uint64_t MeasureBytes(const tqpipe::Files& files);

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : m_bytes(bytes) {}  // 0: no limit

    // Waits until `bytes` fit beside the reservations held, or until none is held: an image larger
    // than the whole budget is measured alone. Returns whether it was larger.
    bool Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);
    std::uint64_t Bytes() const { return m_bytes; }

private:
    const std::uint64_t m_bytes;
    std::uint64_t m_held = 0;
    int m_aloneWaiting = 0;
    std::mutex m_mutex;
    std::condition_variable m_freed;
};

}  // namespace blobgauge
