// Every image reader through the public reading call: the bytes are a file of any format; what
// is read is converted the ways the pipeline converts it.
#include "TqImageFiles.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file for the whole run, read through its /proc path like any file.
int MemoryFile() {
    static const int fd = memfd_create("fuzz-image", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = MemoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    bgio::ReadLimits limits;
    limits.maxImageBytes = 16u << 20;  // small, so that a huge header fails fast
    try {
        const bgio::Raster raster = bgio::ReadImage("/proc/self/fd/" + std::to_string(fd), limits);
        const CTqImage colour = bgio::ToColour(raster);
        const CTqImage hsi = bgio::ToHSI(colour);
        bgio::ThresholdMask(hsi, bgio::OtsuThreshold(hsi), false);
        bgio::ToMask(raster);
        bgio::ToIntensity8(raster);
        bgio::ToLabels(raster);
    } catch (const bgio::ImageError&) {
    }
    return 0;
}
