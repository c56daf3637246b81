#include "OutputFile.h"

#include "Errors.h"

namespace blobgauge {

OutputFile::OutputFile(const std::string& path) : m_path(path), m_file(path) {
    m_stream.open(m_file.Path(), std::ios::binary | std::ios::trunc);
    if (!m_stream) throw DataError(path + ": cannot write");
}

void OutputFile::Commit() {
    m_stream.flush();
    m_stream.close();
    if (!m_stream) throw DataError(m_path + ": write failed");
    m_file.Commit();
}

}  // namespace blobgauge
