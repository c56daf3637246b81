// Synthetic scenes for the benchmarks: a grid of discs and rings (every other blob has a hole),
// with radii that vary from blob to blob, and colour, HSI and intensity images whose bytes vary per
// pixel.
#pragma once

#include "TqImaging.h"

#include <cmath>
#include <cstdint>

namespace bench {

struct Scene {
    CTqBImage mask;
    CTqImage colour;  // blue, green, red
    CTqImage hsi;        // intensity first, three bytes per pixel
    CTqImage intensity;  // the same intensity alone, one byte per pixel (what the pipeline hands the gauge)
};

// A side × side scene with blobs on a grid of the given pitch (a 4096 scene with pitch 40 holds
// about 10,000 blobs).
inline Scene MakeScene(int side, int pitch) {
    Scene scene;
    scene.mask.Create(side, side);
    scene.colour.Create(side, side, 3);
    scene.hsi.Create(side, side, 3);
    scene.intensity.Create(side, side, 1);
    unsigned char** mask = scene.mask.Get2DData();
    unsigned char** colour = scene.colour.Get2DData();
    unsigned char** hsi = scene.hsi.Get2DData();
    unsigned char** intensity = scene.intensity.Get2DData();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int gx = x / pitch, gy = y / pitch;
            const int cx = gx * pitch + pitch / 2, cy = gy * pitch + pitch / 2;
            const double radius = pitch * (0.3 + 0.15 * ((gx * 7 + gy * 13) % 5) / 4.0);
            const double d = std::hypot(x - cx, y - cy);
            const bool ring = ((gx + gy) % 2) == 1;
            mask[y][x] = d <= radius && !(ring && d < radius / 2.0) ? 255 : 0;
            const auto v = static_cast<std::uint32_t>(x * 31 + y * 17);
            colour[y][3 * x] = static_cast<unsigned char>(v);
            colour[y][3 * x + 1] = static_cast<unsigned char>(v >> 3);
            colour[y][3 * x + 2] = static_cast<unsigned char>(v >> 5);
            hsi[y][3 * x] = static_cast<unsigned char>(v >> 2);
            intensity[y][x] = hsi[y][3 * x];
        }
    }
    return scene;
}

// The picture of the command-line benchmarks: the blobs of a scene of side + shift pixels, seen
// from (shift, shift), coloured, on a flat dark background. A shift makes files differ.
inline CTqImage MakePicture(int side, int pitch, int shift) {
    const Scene scene = MakeScene(side + shift, pitch);
    CTqImage picture;
    picture.Create(side, side, 3);
    for (int y = 0; y < side; ++y) {
        const unsigned char* mask = scene.mask.Get2DData()[y + shift];
        const unsigned char* colour = scene.colour.Get2DData()[y + shift];
        unsigned char* out = picture.Get2DData()[y];
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = mask[x] ? static_cast<unsigned char>(160 + colour[3 * x + c] % 96) : 20;
    }
    return picture;
}

}  // namespace bench
