// TqImageFiles.h - image files: reading PNG, JPEG, TIFF and PGM/PPM into a
// raster, converting rasters to the kit's images, HSI, Otsu thresholding and writing PNG files.
#pragma once

#include "TqImaging.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bgio {

// An image file that cannot be read or written: the message names the file and what is wrong.
class ImageError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

struct ReadLimits {
    // The largest decoded raster (width × height × channels × bytes per sample) a read may
    // allocate; checked from the file's header before anything of that size is allocated.
    std::uint64_t maxImageBytes = std::uint64_t(1) << 30;
    // Reads files that are not regular files (FIFOs, devices, sockets). By default they are
    // refused, since reading one may block for ever or never end.
    bool specialFiles = false;
};

// A decoded image: width × height pixels of `channels` samples (1 grey, 2 grey + alpha, 3 RGB,
// 4 RGBA; palettes are expanded to RGB or RGBA), row-major, samples of a pixel in R, G, B, A
// order, no padding. Samples of 8 bits live in `bytes`, samples of 16 bits in `words` (host
// order); the other vector is empty.
struct Raster {
    int width = 0, height = 0, channels = 0, bits = 8;
    // The sample value that stands for full intensity: 255 or 65535, or the maxval of a
    // PGM/PPM file (which may be anything from 1 to 65535). No sample exceeds it.
    std::uint32_t maxValue = 255;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> words;
    std::string source;  // the file it was read from, for messages; may be empty

    // Sample c of pixel (x, y); throws std::out_of_range outside the raster.
    std::uint16_t At(int x, int y, int c) const;
    // Samples in one row.
    std::size_t RowSamples() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels); }
};

// Reads PNG (8/16 bit; grey, grey + alpha, RGB, RGBA, palette; interlaced too), JPEG (grey, RGB;
// CMYK is refused), TIFF (8/16 bit unsigned, 1 to 4 samples, strips or tiles, contiguous
// samples; other layouts that libtiff can render are read as 8-bit RGB/RGBA) and PGM/PPM (P2,
// P3, P5, P6, maxval 1 to 65535). The format is found from the file's first bytes, not its name.
// Throws ImageError for a missing or unreadable file, an unsupported format, truncated or corrupt
// data, a raster that would exceed limits.maxImageBytes, or (unless limits.specialFiles) a file
// that is not a regular file.
Raster ReadImage(const std::string& path, const ReadLimits& limits = {});

// What an image file's header says: the size and sample layout ReadImage would decode to
// (palette PNGs count as RGBA, since transparency is only known later). Reads the first bytes
// only: for planning memory before decoding. Throws ImageError for a missing or unreadable file,
// an unknown format, a truncated header or a file that is not a regular file (a FIFO or device
// would block or be consumed); the data after the header is not checked.
struct ImageHeader {
    int width = 0, height = 0, channels = 0, bits = 8;
};
ImageHeader ProbeImage(const std::string& path);

// Conversions to the kit's images. Samples are scaled to 8 bits as round(v * 255 / maxValue).
// Each throws ImageError when the raster is empty or inconsistent, or the image cannot be allocated.
//
// 3 bytes per pixel in the order blue, green, red; grey gives R = G = B; alpha is dropped.
CTqImage ToColour(const Raster& raster);
// Grey value of 1- and 2-channel rasters, else (R + G + B) / 3 rounded, from the 8-bit samples
// (the same value as the intensity byte of ToHSI(ToColour(raster))).
CTqBImage ToIntensity8(const Raster& raster);
// 255 where the first sample is non-zero, else 0.
CTqBImage ToMask(const Raster& raster);
// The first sample, unscaled, as the 32-bit label. A raster of 3 or 4 channels is accepted only
// when red, green and blue are equal in every pixel (grey stored as RGB); else ImageError.
CTqDWImage ToLabels(const Raster& raster);

// HSI from a colour image (3 bytes blue, green, red per pixel), 3 bytes per pixel:
// byte 0 intensity (R + G + B) / 3 rounded to nearest, byte 1 hue, byte 2 saturation.
// Hue: theta = acos(((R-G) + (R-B)) / 2 / sqrt((R-G)^2 + (R-B)(G-B))), H = theta, or 360 - theta
// when B > G, scaled 0..360 -> 0..255 and rounded (halves up). Saturation: 1 - 3 min / (R+G+B)
// scaled to 0..255 and rounded (halves up). Grey and black pixels have H = 0 and S = 0.
// Throws ImageError when the image is not 3 bytes per pixel or the result cannot be allocated.
CTqImage ToHSI(const CTqImage& colour);

// Otsu's threshold on byte 0 of each pixel (the intensity of an HSI image, or a grey image): the
// t that maximises the between-class variance of {i <= t} and {i > t}, picked as OpenCV's
// THRESH_OTSU picks it (the first maximum). An image of one value gives that value; an empty
// image gives 0.
int OtsuThreshold(const CTqImage& image);
// A mask from byte 0 of each pixel: 255 for bright objects i > t (dark = false) or for dark
// objects i <= t (dark = true), else 0.
CTqBImage ThresholdMask(const CTqImage& image, int t, bool dark);

// Writes a PNG of a 1-byte (grey) or 3-byte (blue, green, red) image. Writes a temporary file
// beside `path` and renames it, so a failed write never leaves a partial file. Throws ImageError.
void WritePng(const std::string& path, const CTqImage& image);

}  // namespace bgio
