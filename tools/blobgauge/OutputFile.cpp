#include "OutputFile.h"

#include "Errors.h"

#include <cerrno>
#include <cstring>

namespace blobgauge {

namespace {


std::string WriteFailure(const std::string& name) {
    const int error = errno;
    return name + ": write failed" + (error ? std::string(": ") + std::strerror(error) : std::string());
}

}  // namespace

void CheckWritten(std::ostream& out, const std::string& name) {
    errno = 0;
    out.flush();
    if (!out) throw DataError(WriteFailure(name));
}

OutputFile::OutputFile(const std::string& path, bool lock) try : m_path(path), m_file(path, {lock}) {
    m_stream.open(m_file.Path(), std::ios::binary | std::ios::trunc);
    if (!m_stream) throw DataError(path + ": cannot write: " + std::strerror(errno));
} catch (const bgio::ImageError& e) {
    throw DataError(e.what());
}

void OutputFile::Check() { CheckWritten(m_stream, m_path); }

void OutputFile::Commit() {
    Check();
    errno = 0;
    m_stream.close();
    if (!m_stream) throw DataError(WriteFailure(m_path));
    try {
        m_file.Commit();
    } catch (const bgio::ImageError& e) {
        throw DataError(e.what());
    }
}

}  // namespace blobgauge
