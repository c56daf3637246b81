// JPEG files through libjpeg(-turbo): grey and colour; CMYK and YCCK are refused.
//
// libjpeg reports errors by calling error_exit, which here longjmps back to the phase that set
// the jump point. As for PNG, the phases hold only trivially destructible locals and the raster
// lives in the caller. A warning (for instance "Premature end of JPEG file", after which libjpeg
// would return grey filler for the missing rows) is treated as an error: the pixels are not the
// file's.
#include "imagefiles/Decoders.h"

#include <climits>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace bgio::detail {

namespace {

struct JpegErrorManager {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to the whole
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

struct JpegSession {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    bool created = false;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    JpegErrorManager* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    errors->base.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Level -1 is a warning about corrupt data; higher levels are trace messages.
void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0) OnJpegError(info);
}

class JpegGuard {
public:
    explicit JpegGuard(JpegSession& session) : m_session(session) {}
    ~JpegGuard() {
        if (m_session.created) jpeg_destroy_decompress(&m_session.info);
    }
    JpegGuard(const JpegGuard&) = delete;
    JpegGuard& operator=(const JpegGuard&) = delete;

private:
    JpegSession& m_session;
};

struct JpegHeader {
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    unsigned width = 0, height = 0;
    int channels = 0;
};

bool JpegReadHeader(JpegSession& s, std::FILE* file, long maxMemory, JpegHeader& header) {
    s.info.err = jpeg_std_error(&s.errors.base);
    s.errors.base.error_exit = OnJpegError;
    s.errors.base.emit_message = OnJpegMessage;
    s.errors.message[0] = '\0';
    if (setjmp(s.errors.jump)) return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    // Coefficient buffers of progressive files grow with the image; beyond this libjpeg refuses.
    s.info.mem->max_memory_to_use = maxMemory;
    jpeg_stdio_src(&s.info, file);
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(s.errors.message, sizeof s.errors.message, "no image in the file");
        return false;
    }
    header.colourSpace = s.info.jpeg_color_space;
    if (header.colourSpace == JCS_CMYK || header.colourSpace == JCS_YCCK) return true;
    s.info.out_color_space = s.info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&s.info);
    header.width = s.info.output_width;
    header.height = s.info.output_height;
    header.channels = s.info.output_components;
    return true;
}

bool JpegReadPixels(JpegSession& s, unsigned char* base, std::size_t stride) {
    if (setjmp(s.errors.jump)) return false;
    jpeg_start_decompress(&s.info);
    while (s.info.output_scanline < s.info.output_height) {
        JSAMPROW row = base + static_cast<std::size_t>(s.info.output_scanline) * stride;
        if (jpeg_read_scanlines(&s.info, &row, 1) != 1) {
            std::snprintf(s.errors.message, sizeof s.errors.message, "the decoder stopped early");
            return false;
        }
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

[[noreturn]] void FailJpeg(const std::string& path, const JpegSession& s) {
    Fail(path, std::string("corrupt or truncated JPEG data (") + s.errors.message + ")");
}

}  // namespace

Raster ReadJpeg(std::FILE* file, const std::string& path, const ReadLimits& limits) {
    JpegSession s;
    JpegGuard guard(s);
    // Twice the raster and some room for tables covers the coefficients of any image that fits.
    const std::uint64_t cap = static_cast<std::uint64_t>(LONG_MAX / 4);
    const long maxMemory = limits.maxImageBytes > cap ? LONG_MAX / 2
                                                      : static_cast<long>(limits.maxImageBytes * 2 + (std::uint64_t(64) << 20));
    JpegHeader header;
    if (!JpegReadHeader(s, file, maxMemory, header)) FailJpeg(path, s);
    if (header.colourSpace == JCS_CMYK || header.colourSpace == JCS_YCCK)
        Fail(path, "CMYK JPEG files are not supported; convert the image to RGB");
    CheckSize(path, header.width, header.height, header.channels, 8, limits);

    Raster raster;
    AllocateRaster(raster, path, static_cast<int>(header.width), static_cast<int>(header.height), header.channels, 8,
                   255u);
    if (!JpegReadPixels(s, raster.bytes.data(), raster.RowSamples())) FailJpeg(path, s);
    return raster;
}

}  // namespace bgio::detail
