// Writes synthetic scenes as PNG files for the command-line benchmarks: bright blobs (half of
// them rings) on a dark background, which Otsu's threshold separates exactly.
//
//   make_bench_images FOLDER COUNT SIDE PITCH
#include "SyntheticScene.h"
#include "TqImageFiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_bench_images FOLDER COUNT SIDE PITCH\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]), side = std::atoi(argv[3]), pitch = std::atoi(argv[4]);
    for (int k = 0; k < count; ++k) {
        // Shift the grid from image to image so that the files differ.
        const CTqImage picture = bench::MakePicture(side, pitch, k % 7);
        char name[64];
        std::snprintf(name, sizeof name, "/scene-%04d.png", k);
        bgio::WritePng(folder + name, picture);
    }
    return 0;
}
