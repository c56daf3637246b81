// Prints every extra of every reported object as CSV, for the peer comparison script.
//
//   extras_dump mask|labels FILE WIDTH HEIGHT [u8|u16|u32|f32 CHANNELS INTENSITY_FILE]
//
// FILE holds WIDTH x HEIGHT raw pixels: bytes (mask) or native 32-bit labels; the intensity file
// holds raw native samples, CHANNELS per pixel. Columns: the object's first pixel x and y, then
// the extras in catalogue order, with 17 significant digits.
#include "TqExtras.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads the whole file first and compares its length with `bytes` afterwards, so wrong dimensions
// or a wrong sample type end here and not in a copy past the end of the data. The iterators read
// from the stream buffer and leave the stream's flags alone, so the first check catches a file
// that did not open.
std::vector<char> ReadFile(const char* path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) throw std::runtime_error(std::string("cannot read ") + path);
    if (data.size() != bytes) throw std::runtime_error(std::string(path) + " has the wrong size");
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The program name and four arguments make 5; the three intensity arguments come together
        // or not at all, which makes 8.
        if (argc != 5 && argc != 8) throw std::runtime_error("usage: extras_dump mask|labels FILE W H [TYPE CHANNELS FILE]");
        const bool labels = std::string(argv[1]) == "labels";
        const int width = std::stoi(argv[3]), height = std::stoi(argv[4]);
        const std::size_t pixels = static_cast<std::size_t>(width) * height;
        const std::vector<char> input = ReadFile(argv[2], pixels * (labels ? 4 : 1));
        CTqImage image;
        image.Create(width, height, labels ? 4 : 1);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * (labels ? 4 : 1);
        // Each row goes through its own row pointer, so the image's row spacing need not equal
        // `rowBytes`.
        for (int y = 0; y < height; ++y) std::memcpy(image.Get2DData()[y], input.data() + y * rowBytes, rowBytes);
        CTqSegmentation seg;
        if ((labels ? seg.CreateFromLabels(image) : seg.CreateFromMask(image)) != 1)
            throw std::runtime_error("segmentation failed");

        tqx::ExtrasOptions options;
        std::vector<long long> objectLabels;
        // Labels are read back at each object's first pixel, in object order, so that Parent shows
        // the file's label and not the object's number.
        if (labels) {
            for (int i = 0; i < seg.GetObjectCount(); ++i) {
                const CPoint p = seg.GetSO(i)->m_ptTL;
                objectLabels.push_back(reinterpret_cast<const std::uint32_t*>(image.Get2DData()[p.y])[p.x]);
            }
            options.objectLabels = &objectLabels;
        }
        tqx::IntensityView view;
        std::vector<char> samples;
        if (argc == 8) {
            const std::string type = argv[5];
            view.channels = std::stoi(argv[6]);
            std::size_t bytes = 1;
            if (type == "u8") view.type = tqx::IntensityView::U8;
            else if (type == "u16") { view.type = tqx::IntensityView::U16; bytes = 2; }
            else if (type == "u32") { view.type = tqx::IntensityView::U32; bytes = 4; }
            else if (type == "f32") { view.type = tqx::IntensityView::F32; bytes = 4; }
            else throw std::runtime_error("unknown sample type " + type);
            // Example: 10x4 pixels of u16 with 3 channels need 40 * 3 * 2 = 240 bytes. The view
            // only points into `samples`, which is declared outside this block so that it outlives
            // the ComputeExtras call.
            samples = ReadFile(argv[7], pixels * view.channels * bytes);
            view.width = width;
            view.height = height;
            view.data = samples.data();
            options.intensity = &view;
        }
        tqx::ExtrasValues values;
        tqx::ComputeExtras(seg, tqx::ResolveExtras({"all"}), options, values);

        std::printf("X,Y");
        // `extras` and `columns` run in parallel, so the header and the rows below keep the same
        // order.
        for (int id : values.extras) std::printf(",%s", tqx::ExtraCatalogue()[id].name);
        std::printf("\n");
        for (int i = 0; i < seg.GetObjectCount(); ++i) {
            std::printf("%d,%d", seg.GetSO(i)->m_ptTL.x, seg.GetSO(i)->m_ptTL.y);
            // 17 significant digits are enough to read back exactly the same double.
            for (const std::vector<double>& column : values.columns) std::printf(",%.17g", column[i]);
            std::printf("\n");
        }
        return 0;
    } catch (const std::exception& e) {
        // Errors go to stderr, apart from the CSV on stdout. Numbers that std::stoi rejects arrive
        // here too, as its exceptions derive from std::exception.
        std::fprintf(stderr, "extras_dump: %s\n", e.what());
        return 1;
    }
}
