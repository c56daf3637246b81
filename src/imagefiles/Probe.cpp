// Reading an image's size from its header alone, without the decoders: PNG's IHDR chunk, the
// first frame header of a JPEG, a PGM/PPM header and the first directory of a TIFF file.
#include "imagefiles/Decoders.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace bgio {
namespace {

using detail::Fail;

// The first `limit` bytes of the file (fewer when it is shorter).
std::vector<unsigned char> Head(const std::string& path, std::size_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) Fail(path, std::strerror(errno));
    detail::FileCloser closer(file);
    std::vector<unsigned char> bytes(limit);
    bytes.resize(std::fread(bytes.data(), 1, limit, file));
    return bytes;
}

std::uint32_t BigEndian(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | p[k];
    return v;
}

ImageHeader Checked(const std::string& path, std::uint64_t width, std::uint64_t height, int channels, int bits) {
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        Fail(path, "the header gives no usable image size");
    return {static_cast<int>(width), static_cast<int>(height), channels, bits};
}

ImageHeader ProbePng(const std::vector<unsigned char>& b, const std::string& path) {
    if (b.size() < 26 || std::memcmp(&b[12], "IHDR", 4) != 0) Fail(path, "truncated PNG header");
    static const int kChannels[] = {1, 0, 3, 4, 2, 0, 4};  // by colour type; palettes may have alpha
    const int type = b[25] <= 6 ? kChannels[b[25]] : 0;
    if (type == 0) Fail(path, "unknown PNG colour type");
    return Checked(path, BigEndian(&b[16], 4), BigEndian(&b[20], 4), type, b[24] == 16 ? 16 : 8);
}

// Walks the markers up to the first start-of-frame (SOF0 to SOF15 except DHT, JPG and DAC).
ImageHeader ProbeJpeg(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) Fail(path, std::strerror(errno));
    detail::FileCloser closer(file);
    unsigned char m[4];
    if (std::fread(m, 1, 2, file) != 2) Fail(path, "truncated JPEG header");
    for (;;) {
        int c = std::fgetc(file);
        while (c == 0xFF) c = std::fgetc(file);
        if (c == EOF || std::fread(m, 1, 2, file) != 2) Fail(path, "no frame header in the JPEG file");
        const long length = static_cast<long>(BigEndian(m, 2));
        if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) {
            unsigned char f[6];
            if (std::fread(f, 1, 6, file) != 6) Fail(path, "truncated JPEG frame header");
            return Checked(path, BigEndian(&f[3], 2), BigEndian(&f[1], 2), f[5] == 1 ? 1 : 3, 8);
        }
        if (length < 2 || std::fseek(file, length - 2, SEEK_CUR) != 0) Fail(path, "corrupt JPEG marker");
    }
}

ImageHeader ProbePnm(const std::vector<unsigned char>& b, const std::string& path) {
    std::size_t i = 2;
    std::uint64_t numbers[3] = {};
    for (std::uint64_t& n : numbers) {
        for (;;) {  // spaces and comments
            while (i < b.size() && std::strchr(" \t\r\n\v\f", b[i]) && b[i]) ++i;
            if (i < b.size() && b[i] == '#') {
                while (i < b.size() && b[i] != '\n') ++i;
            } else {
                break;
            }
        }
        if (i >= b.size() || b[i] < '0' || b[i] > '9') Fail(path, "truncated PGM/PPM header");
        for (; i < b.size() && b[i] >= '0' && b[i] <= '9' && n < (std::uint64_t(1) << 40); ++i) n = n * 10 + (b[i] - '0');
    }
    const bool colour = b[1] == '3' || b[1] == '6';
    return Checked(path, numbers[0], numbers[1], colour ? 3 : 1, numbers[2] > 255 ? 16 : 8);
}

// The first value of a SHORT entry: inline, or at the entry's offset when there are several.
template <typename Get>
std::uint32_t FirstShort(std::FILE* file, const unsigned char* entry, const Get& get) {
    if (get(entry + 4, 4) <= 2) return get(entry + 8, 2);
    const long here = std::ftell(file);
    unsigned char v[2];
    const bool read = here >= 0 && std::fseek(file, static_cast<long>(get(entry + 8, 4)), SEEK_SET) == 0 &&
                      std::fread(v, 1, 2, file) == 2;
    std::fseek(file, here, SEEK_SET);
    return read ? get(v, 2) : 8;
}

// The first directory of a classic TIFF file: width, length, samples per pixel, bits per sample.
ImageHeader ProbeTiff(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) Fail(path, std::strerror(errno));
    detail::FileCloser closer(file);
    unsigned char h[8];
    if (std::fread(h, 1, 8, file) != 8) Fail(path, "truncated TIFF header");
    const bool little = h[0] == 'I';
    const auto get = [little](const unsigned char* p, int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) v = (v << 8) | p[little ? n - 1 - k : k];
        return v;
    };
    if (get(h + 2, 2) != 42) Fail(path, "not a classic TIFF file");
    unsigned char count[2];
    if (std::fseek(file, static_cast<long>(get(h + 4, 4)), SEEK_SET) != 0 || std::fread(count, 1, 2, file) != 2)
        Fail(path, "truncated TIFF directory");
    std::uint64_t width = 0, height = 0;
    int channels = 1, bits = 8;
    for (std::uint32_t k = 0, n = get(count, 2); k < n; ++k) {
        unsigned char e[12];
        if (std::fread(e, 1, 12, file) != 12) Fail(path, "truncated TIFF directory");
        const std::uint32_t tag = get(e, 2), type = get(e + 2, 2);
        const std::uint32_t value = type == 3 ? get(e + 8, 2) : get(e + 8, 4);  // SHORT or LONG
        if (tag == 256) width = value;
        if (tag == 257) height = value;
        if (tag == 277) channels = static_cast<int>(std::min<std::uint32_t>(value, 4));
        if (tag == 258) {
            const std::uint32_t first = FirstShort(file, e, get);
            bits = first > 16 ? 32 : first > 8 ? 16 : 8;  // 32-bit labels and floats are read as they are
        }
    }
    return Checked(path, width, height, std::max(channels, 1), bits);
}

}  // namespace

ImageHeader ProbeImage(const std::string& path) {
    // A FIFO or device would block or be consumed by the probe: only regular files are probed.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Fail(path, "not a regular file: not probed");
    const std::vector<unsigned char> b = Head(path, 4096);
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ProbePng(b, path);
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ProbeJpeg(path);
    if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return ProbeTiff(path);
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '2' && b[1] <= '6' && b[1] != '4') return ProbePnm(b, path);
    Fail(path, "not a PNG, JPEG, TIFF or PGM/PPM file");
}

}  // namespace bgio
