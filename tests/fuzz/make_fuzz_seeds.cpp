// Writes the seed corpora of the fuzz harnesses into corpus/ (run by hand; the files are
// committed): small valid images of every format and colour type, segmentation inputs, the
// shipped configuration and a few variants, and command lines.
//
//   make_fuzz_seeds SOURCE_DIR     (the project's root: reads config/, writes tests/fuzz/corpus/)
#include "FixtureFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using fixture::Pattern;

namespace {

// The temporary stream is closed at the end of the statement, so the file is complete when Put
// returns. Binary mode keeps NUL and newline bytes as they are, and an existing file is replaced.
void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Returns the bytes unchanged; a file that cannot be opened gives an empty string.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Images(const fs::path& dir) {
    for (int channels = 1; channels <= 4; ++channels)
        for (int bits : {8, 16}) {
            const std::string name = "png-" + std::to_string(channels) + "x" + std::to_string(bits);
            fixture::WritePng((dir / (name + ".png")).string(), Pattern(7, 5, channels, bits));
            fixture::TiffOptions tiff;
            // Alternates two compression codes over the channel counts: 1 and 3 channels get 8, 2
            // and 4 get 5, each at both depths.
            tiff.compression = channels % 2 ? 8 : 5;
            fixture::WriteTiff((dir / ("tiff-" + std::to_string(channels) + "x" + std::to_string(bits) + ".tif")).string(),
                               Pattern(7, 5, channels, bits), tiff);
        }
    fixture::WritePng((dir / "png-interlaced.png").string(), Pattern(9, 9, 3, 8), true);
    // At 2 bits a row of 7 pixels takes 14 bits, so the last byte of each row is only partly used.
    fixture::WriteLowDepthGreyPng((dir / "png-grey2.png").string(), Pattern(7, 5, 1, 2), 2);
    // Eight indices fill the 4 x 2 pixels and point into three RGB triples: red, green and blue.
    fixture::WritePalettePng((dir / "png-palette.png").string(), 4, 2, {0, 1, 2, 1, 0, 2, 2, 1},
                             {255, 0, 0, 0, 255, 0, 0, 0, 255}, {255, 128});
    fixture::TiffOptions tiled;
    tiled.tiled = true;
    tiled.bigEndian = true;
    // TIFF tile sides are multiples of 16, so 20 x 18 does not fill its tiles exactly and a reader
    // has to crop those at the edges.
    fixture::WriteTiff((dir / "tiff-tiled.tif").string(), Pattern(20, 18, 3, 8), tiled);
    fixture::TiffOptions planes;
    planes.separatePlanes = true;
    planes.minIsWhite = false;
    fixture::WriteTiff((dir / "tiff-planes.tif").string(), Pattern(6, 4, 3, 8), planes);
    // The colour map is given as one list per component with a 16-bit value for each index, so
    // full intensity is 65535, not 255.
    fixture::WritePaletteTiff((dir / "tiff-palette.tif").string(), 2, 2, {0, 1, 1, 0}, {0, 65535}, {65535, 0}, {0, 0});
    fixture::WriteFloatTiff((dir / "tiff-float.tif").string(), 3, 3);
    Put(dir / "tiff-directory-first.tif", fixture::TiffWithDirectoryFirst(Pattern(5, 4, 1, 8)));
    fixture::WriteJpeg((dir / "jpeg-grey.jpg").string(), fixture::Smooth(16, 8, 1));
    fixture::WriteJpeg((dir / "jpeg-rgb.jpg").string(), fixture::Smooth(16, 8, 3), 90, true);
    Put(dir / "pgm-plain.pgm", fixture::Pnm(Pattern(4, 3, 1, 8), 255, true, "plain"));
    // A maximum of 1000 needs two bytes per sample but is far below 65535, so this seed has 16-bit
    // samples without the full 16-bit range.
    Put(dir / "pgm-16.pgm", fixture::Pnm(Pattern(4, 3, 1, 16), 1000, false));
    Put(dir / "ppm-plain.ppm", fixture::Pnm(Pattern(3, 2, 3, 8), 255, true));
    Put(dir / "ppm.ppm", fixture::Pnm(Pattern(5, 4, 3, 8), 255, false));
}

// The segmentation harness's bytes: width, height, mode (0 mask, 1 labels, 2 16-bit labels),
// border exclusion, area-of-interest flag (and its four bytes), calibration flag (and a byte),
// then the samples.
std::string Segmentation(int width, int height, int mode, const std::vector<std::string>& rows, bool aoi) {
    // The harness reads a size as 1 + byte % 48, so one less is stored: 10 becomes 9 and is read
    // back as 10. Sizes above 48 would wrap round.
    std::string bytes{static_cast<char>(width - 1), static_cast<char>(height - 1), static_cast<char>(mode), 0,
                      static_cast<char>(aoi)};
    // Start 1, 1 and extents read as 1 + byte % size. For 7 x 7 the stored 5 gives an extent of 6,
    // so the area runs from 1 to 7 and leaves out the first row and column.
    if (aoi) bytes += std::string{1, 1, static_cast<char>(width - 2), static_cast<char>(height - 2)};
    // Calibration flag off: the harness then uses 1.0 and reads no further byte before the
    // samples.
    bytes += '\0';
    for (const std::string& row : rows)
        for (char c : row) {
            const char value = c == '.' ? 0 : static_cast<char>(c - '0');
            // A mask has no labels, so every digit becomes 255; in the label modes the digit
            // itself is the value.
            bytes += mode == 0 && value ? static_cast<char>(255) : value;
            // The second byte is the high half of a 16-bit label. Only '9' sets it, giving 9 + 256
            // = 265, a label that does not fit 8 bits.
            if (mode == 2) bytes += c == '9' ? '\1' : '\0';
        }
    return bytes;
}

void Segmentations(const fs::path& dir) {
    // Label 3 is a ring around one hole pixel; 1, 2, 5 and 9 touch the border, and 2, 5 and 9 are
    // single pixels.
    const std::vector<std::string> blobs = {"11.....2..", "11.333....", "...3.3.44.", "...333.44.", "5........9"};
    // A frame along the whole border encloses a smaller ring, which has a hole of its own: an
    // object nested in the hole of another.
    const std::vector<std::string> rings = {"1111111", "1.....1", "1.222.1", "1.2.2.1", "1.222.1", "1.....1", "1111111"};
    Put(dir / "mask-blobs", Segmentation(10, 5, 0, blobs, false));
    Put(dir / "mask-rings-aoi", Segmentation(7, 7, 0, rings, true));
    Put(dir / "labels-blobs", Segmentation(10, 5, 1, blobs, false));
    Put(dir / "labels-rings", Segmentation(7, 7, 1, rings, false));
    Put(dir / "labels16-blobs", Segmentation(10, 5, 2, blobs, true));
}

void Configurations(const fs::path& dir, const std::string& shipped) {
    Put(dir / "shipped.cfg", shipped);
    Put(dir / "one-group.cfg", "// one group\nGroup_General;General;Shape\nGeneral_Area;Area;Pixels\nGeneral_Perimeter;P;\n");
    // The Radius group comes before General, and General_Area appears twice with different names.
    Put(dir / "out-of-order.cfg", "Group_Radius;R;\nRad_RadiusMin;Rmin;\nGroup_General;G;\nGeneral_Area;A;\nGeneral_Area;A2;\n");
    // \xe4 is a single Latin-1 byte and not valid UTF-8 here. The literal is split after it
    // because a hex escape takes in every hex digit that follows, and the "c" of "che" is one.
    Put(dir / "latin1.cfg", "Group_General;Fl\xe4" "che;\nGeneral_Area;Fl\xe4" "che;\n");
}

void CommandLines(const fs::path& dir) {
    // Each entry holds only what follows "blobgauge measure", which the harness puts in front
    // itself. The last one, 1e300, fits a double, but its square does not.
    const std::vector<std::vector<std::string>> lines = {
        {"a.png"},
        {"a.png", "--select", "General,MER_Area", "--deselect", "General_Area", "--format", "json"},
        {"a.png", "--bound", "General_Area=5:", "--bound", "General_CenterGravity=1,1:9,9", "--calibration", "0.5"},
        {"a.png", "--aoi", "1,2,30,40", "--threshold", "100", "--dark", "--exclude-border"},
        {"a", "b", "--shard", "2/3", "--jobs", "2", "--memory", "2G", "--max-memory", "3G", "--max-image-bytes", "1M", "-q"},
        {"a.png", "--mask", "m.png", "--labels", "l.png"},
        {"a.png", "--calibration", "1e300"},
    };
    // Files are numbered by position, so an entry inserted in the middle renames all seeds after
    // it.
    int k = 0;
    for (const auto& line : lines) {
        std::string bytes;
        // NUL goes between arguments only; the harness adds the last one when the bytes end. It is
        // built as std::string(1, '\0') because the literal "\0" would append nothing.
        for (std::size_t i = 0; i < line.size(); ++i) bytes += (i ? std::string(1, '\0') : std::string()) + line[i];
        Put(dir / ("line-" + std::to_string(k++)), bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds SOURCE_DIR\n");
        return 2;
    }
    const fs::path root = argv[1], corpus = root / "tests/fuzz/corpus";
    // The folders must exist before the writers run, as opening an output file does not create
    // them. Folders left from an earlier run are accepted.
    for (const char* name : {"fuzz_read_image", "fuzz_segment", "fuzz_config", "fuzz_command_line"})
        fs::create_directories(corpus / name);
    Images(corpus / "fuzz_read_image");
    Segmentations(corpus / "fuzz_segment");
    // The shipped configuration is copied as it is now, so its seed follows a change only when
    // this program is run again.
    Configurations(corpus / "fuzz_config", Read(root / "config/MIConfig.cfg"));
    CommandLines(corpus / "fuzz_command_line");
    return 0;
}
