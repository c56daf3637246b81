// Reading an image file: the format is told by the file's first bytes, then its reader decodes it.
#include "imagefiles/Decoders.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace bgio {

namespace detail {

void Fail(const std::string& path, const std::string& what) { throw ImageError(path + ": " + what); }

namespace {

std::string ToDecimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

void CheckSize(const std::string& path, std::uint64_t width, std::uint64_t height, int channels, int bits,
               const ReadLimits& limits) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) Fail(path, "the image is empty (" + size + " pixels)");
    if (width > INT_MAX || height > INT_MAX) Fail(path, "the image size " + size + " is too large to handle");
    if (channels < 1 || channels > 4) Fail(path, "unsupported number of samples per pixel: " + std::to_string(channels));
    if (bits != 8 && bits != 16 && bits != 32)
        Fail(path, "unsupported sample depth: " + std::to_string(bits) + " bits");
    // Below 2^31 × 2^31 × 4 × 4 = 2^66, so the product fits in 128 bits.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * static_cast<unsigned>(channels) *
                                    static_cast<unsigned>(bits / 8);
    if (bytes > limits.maxImageBytes) {
        Fail(path, "a " + size + " image of " + std::to_string(channels) + " x " + std::to_string(bits) +
                       "-bit samples needs " + ToDecimal(bytes) + " bytes, more than the limit of " +
                       std::to_string(limits.maxImageBytes) + " bytes (raise it with --max-image-bytes)");
    }
}

void AllocateRaster(Raster& raster, const std::string& path, int width, int height, int channels, int bits,
                    std::uint32_t maxValue, SampleFormat format) {
    raster.width = width;
    raster.height = height;
    raster.channels = channels;
    raster.bits = bits;
    raster.maxValue = maxValue;
    raster.format = format;
    raster.source = path;
    const std::size_t count = raster.RowSamples() * static_cast<std::size_t>(height);
    try {
        if (format == SampleFormat::Float) {
            raster.floats.assign(count, 0.0f);
        } else if (bits == 32) {
            raster.dwords.assign(count, 0);
        } else if (bits == 16) {
            raster.words.assign(count, 0);
        } else {
            raster.bytes.assign(count, 0);
        }
    } catch (const std::bad_alloc&) {
        Fail(path, "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
    } catch (const std::length_error&) {
        Fail(path, "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " image");
    }
}

void CheckPage(const std::string& path, int pages, const ReadLimits& limits) {
    if (limits.page < 1) Fail(path, "page " + std::to_string(limits.page) + " asked for: pages count from 1");
    if (limits.page <= pages || (pages == 1 && limits.onePageServesAll)) return;
    Fail(path, "page " + std::to_string(limits.page) + " asked for, but the file has " + std::to_string(pages) +
                   (pages == 1 ? " page" : " pages"));
}

}  // namespace detail

namespace {

// The position of sample c of pixel (x, y) in the raster's sample vector; throws outside it.
std::size_t SampleIndex(const Raster& r, int x, int y, int c, std::size_t stored, const char* who) {
    if (x < 0 || x >= r.width || y < 0 || y >= r.height || c < 0 || c >= r.channels)
        throw std::out_of_range(std::string(who) + " outside the raster");
    const std::size_t index = (static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                               static_cast<std::size_t>(x)) * static_cast<std::size_t>(r.channels) +
                              static_cast<std::size_t>(c);
    if (index >= stored) throw std::out_of_range(std::string(who) + ": the samples do not fill the raster");
    return index;
}

}  // namespace

const void* Raster::Samples() const {
    if (external) return external;
    if (format == SampleFormat::Float) return floats.data();
    if (bits == 32) return dwords.data();
    return bits == 16 ? static_cast<const void*>(words.data()) : static_cast<const void*>(bytes.data());
}

std::size_t Raster::StoredSamples() const {
    if (external) return RowSamples() * static_cast<std::size_t>(height);
    if (format == SampleFormat::Float) return floats.size();
    if (bits == 32) return dwords.size();
    return bits == 16 ? words.size() : bytes.size();
}

std::uint16_t Raster::At(int x, int y, int c) const {
    if (bits == 32) throw std::out_of_range("Raster::At: 32-bit samples do not fit; use Raster::Value");
    const std::size_t index = SampleIndex(*this, x, y, c, StoredSamples(), "Raster::At");
    return bits == 16 ? static_cast<const std::uint16_t*>(Samples())[index]
                      : static_cast<const std::uint8_t*>(Samples())[index];
}

double Raster::Value(int x, int y, int c) const {
    if (format == SampleFormat::Float)
        return static_cast<const float*>(Samples())[SampleIndex(*this, x, y, c, StoredSamples(), "Raster::Value")];
    if (bits == 32) {
        const std::uint32_t v =
            static_cast<const std::uint32_t*>(Samples())[SampleIndex(*this, x, y, c, StoredSamples(), "Raster::Value")];
        if (format == SampleFormat::Signed) return v >= 0x80000000u ? static_cast<double>(v) - 4294967296.0 : v;
        return v;
    }
    return At(x, y, c);
}

namespace {

enum class Format { Png, Jpeg, Tiff, Pnm, Unknown };

Format Sniff(const unsigned char* head, std::size_t size) {
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(head, png, 8) == 0) return Format::Png;
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Format::Jpeg;
    // Classic TIFF (42) and BigTIFF (43), little- and big-endian.
    if (size >= 4 && head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0)
        return Format::Tiff;
    if (size >= 4 && head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))
        return Format::Tiff;
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return Format::Pnm;
    return Format::Unknown;
}

// Opens the file and tells its format from its first bytes; leaves the file at its start.
Format Open(const std::string& path, std::FILE*& file) {
    file = std::fopen(path.c_str(), "rb");
    if (!file) detail::Fail(path, std::string("cannot open: ") + std::strerror(errno));
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const int readErrno = errno;
    const bool failed = got == 0 && std::ferror(file);
    if (failed || got == 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        const int error = failed ? readErrno : errno;
        std::fclose(file);
        file = nullptr;
        if (got == 0 && !failed) detail::Fail(path, "the file is empty");
        detail::Fail(path, std::string("cannot read: ") + std::strerror(error));
    }
    return Sniff(head, got);
}

Raster Decode(Format format, std::FILE* file, const std::string& path, const ReadLimits& limits) {
    switch (format) {
    case Format::Png: return detail::ReadPng(file, path, limits);
    case Format::Jpeg: return detail::ReadJpeg(file, path, limits);
    case Format::Tiff: return detail::ReadTiff(path, limits);
    case Format::Pnm: return detail::ReadPnm(file, path, limits);
    case Format::Unknown: break;
    }
    detail::Fail(path, "unknown image format (not PNG, JPEG, TIFF, PGM or PPM)");
}

}  // namespace

Raster ReadImage(const std::string& path, const ReadLimits& limits) {
    std::FILE* file = nullptr;
    const Format format = Open(path, file);
    detail::FileCloser closer(file);
    if (format != Format::Tiff && format != Format::Unknown) detail::CheckPage(path, 1, limits);
    return Decode(format, file, path, limits);
}

bool ReadImageAsColour(const std::string& path, CTqImage& colour, Raster& raster, const ReadLimits& limits) {
    std::FILE* file = nullptr;
    const Format format = Open(path, file);
    detail::FileCloser closer(file);
    if (format != Format::Tiff && format != Format::Unknown) detail::CheckPage(path, 1, limits);
    if (format == Format::Png && detail::ReadPngDirect(file, path, limits, raster, colour)) return true;
    if (std::fseek(file, 0, SEEK_SET) != 0) detail::Fail(path, std::string("cannot read: ") + std::strerror(errno));
    raster = Decode(format, file, path, limits);
    return false;
}

}  // namespace bgio
