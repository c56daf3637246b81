// PGM and PPM files, plain (P2, P3) and binary (P5, P6), maxval 1 to 65535. Binary samples of
// more than 8 bits are two bytes, most significant first. The first image of a file is read.
#include "imagefiles/Decoders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bgio::detail {

namespace {

// Buffered byte reading over a FILE*, so that plain files are parsed a character at a time
// without a library call per character.
class ByteReader {
public:
    ByteReader(std::FILE* file, const std::string& path) : m_file(file), m_path(path) {}

    int Get() {
        if (m_pos == m_end && !Refill()) return -1;
        return m_buffer[m_pos++];
    }
    int Peek() {
        if (m_pos == m_end && !Refill()) return -1;
        return m_buffer[m_pos];
    }
    // Copies up to `size` bytes into `out`; returns how many there were.
    std::size_t Read(unsigned char* out, std::size_t size) {
        std::size_t done = 0;
        const std::size_t buffered = std::min(size, m_end - m_pos);
        std::memcpy(out, m_buffer + m_pos, buffered);
        m_pos += buffered;
        done += buffered;
        if (done < size) {
            done += std::fread(out + done, 1, size - done, m_file);
            CheckError();
        }
        return done;
    }

private:
    bool Refill() {
        m_pos = 0;
        m_end = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
        CheckError();
        return m_end != 0;
    }
    void CheckError() const {
        if (std::ferror(m_file)) Fail(m_path, std::string("cannot read: ") + std::strerror(errno));
    }

    std::FILE* m_file;
    const std::string& m_path;
    unsigned char m_buffer[1 << 16];
    std::size_t m_pos = 0, m_end = 0;
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and '#' comments (which run to the end of the line).
void SkipSpace(ByteReader& in) {
    for (;;) {
        const int c = in.Peek();
        if (c == '#') {
            int d;
            do d = in.Get();
            while (d != '\n' && d != '\r' && d != -1);
        } else if (IsSpace(c)) {
            in.Get();
        } else {
            return;
        }
    }
}

// Reads a decimal number after optional white space; -1 when none is there. Values beyond
// 2^40 are kept at 2^40 + 1, which every later check refuses.
std::int64_t ReadNumber(ByteReader& in) {
    SkipSpace(in);
    if (in.Peek() < '0' || in.Peek() > '9') return -1;
    const std::int64_t cap = (std::int64_t(1) << 40) + 1;
    std::int64_t value = 0;
    while (in.Peek() >= '0' && in.Peek() <= '9') {
        value = std::min(cap, value * 10 + (in.Get() - '0'));
    }
    return value;
}

struct PnmHeader {
    bool plain = false;
    int channels = 1;
    std::int64_t width = 0, height = 0, maxval = 0;
};

PnmHeader ReadHeader(ByteReader& in, const std::string& path) {
    PnmHeader header;
    in.Get();  // 'P'
    const int kind = in.Get();
    if (kind == '1' || kind == '4') Fail(path, "PBM bitmaps (P1, P4) are not supported; use PGM or PNG");
    if (kind == '7') Fail(path, "PAM files (P7) are not supported; use PGM, PPM or PNG");
    header.plain = kind == '2' || kind == '3';
    header.channels = kind == '3' || kind == '6' ? 3 : 1;
    header.width = ReadNumber(in);
    header.height = ReadNumber(in);
    header.maxval = ReadNumber(in);
    if (header.width < 0 || header.height < 0 || header.maxval < 0)
        Fail(path, "the PGM/PPM header is truncated or malformed");
    if (header.maxval == 0 || header.maxval > 65535)
        Fail(path, "the PGM/PPM maxval " + std::to_string(header.maxval) + " is outside 1 to 65535");
    // Exactly one white-space character separates the header from binary samples.
    if (!header.plain && !IsSpace(in.Get())) Fail(path, "the PGM/PPM header is truncated or malformed");
    return header;
}

[[noreturn]] void FailAboveMaxval(const std::string& path, std::uint32_t value, std::uint32_t maxval) {
    Fail(path, "a sample value " + std::to_string(value) + " exceeds the maxval " + std::to_string(maxval));
}

[[noreturn]] void FailTruncated(const std::string& path) { Fail(path, "the PGM/PPM data are truncated"); }

template <typename Sample>
void CheckMaxval(const std::vector<Sample>& samples, std::uint32_t maxval, const std::string& path) {
    for (const Sample s : samples)
        if (s > maxval) FailAboveMaxval(path, s, maxval);
}

void ReadBinary(ByteReader& in, Raster& raster, const std::string& path) {
    if (raster.bits == 8) {
        if (in.Read(raster.bytes.data(), raster.bytes.size()) != raster.bytes.size()) FailTruncated(path);
        CheckMaxval(raster.bytes, raster.maxValue, path);
        return;
    }
    const std::size_t size = raster.words.size() * 2;
    unsigned char* raw = reinterpret_cast<unsigned char*>(raster.words.data());
    if (in.Read(raw, size) != size) FailTruncated(path);
    // Most significant byte first in the file, host order in the raster.
    for (std::uint16_t& word : raster.words) {
        const unsigned char* pair = reinterpret_cast<const unsigned char*>(&word);
        word = static_cast<std::uint16_t>((pair[0] << 8) | pair[1]);
    }
    CheckMaxval(raster.words, raster.maxValue, path);
}

template <typename Sample>
void ReadPlainSamples(ByteReader& in, std::vector<Sample>& samples, std::uint32_t maxval, const std::string& path) {
    for (Sample& sample : samples) {
        const std::int64_t value = ReadNumber(in);
        if (value < 0) {
            if (in.Peek() == -1) FailTruncated(path);
            Fail(path, "the PGM/PPM data hold a character that is not a number");
        }
        if (value > maxval) FailAboveMaxval(path, static_cast<std::uint32_t>(std::min<std::int64_t>(value, UINT32_MAX)), maxval);
        sample = static_cast<Sample>(value);
    }
}

}  // namespace

Raster ReadPnm(std::FILE* file, const std::string& path, const ReadLimits& limits) {
    ByteReader in(file, path);
    const PnmHeader header = ReadHeader(in, path);
    const int bits = header.maxval > 255 ? 16 : 8;
    CheckSize(path, static_cast<std::uint64_t>(header.width), static_cast<std::uint64_t>(header.height),
              header.channels, bits, limits);
    Raster raster;
    AllocateRaster(raster, path, static_cast<int>(header.width), static_cast<int>(header.height), header.channels,
                   bits, static_cast<std::uint32_t>(header.maxval));
    if (!header.plain) {
        ReadBinary(in, raster, path);
    } else if (bits == 8) {
        ReadPlainSamples(in, raster.bytes, raster.maxValue, path);
    } else {
        ReadPlainSamples(in, raster.words, raster.maxValue, path);
    }
    return raster;
}

}  // namespace bgio::detail
