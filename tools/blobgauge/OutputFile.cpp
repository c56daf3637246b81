#include "OutputFile.h"

#include "Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace blobgauge {

OutputFile::OutputFile(const std::string& path) : m_path(path) {
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".tmp-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
    const int fd = mkstemp(name.data());
    if (fd < 0) throw DataError(path + ": cannot write: " + std::strerror(errno));
    // mkstemp creates the file readable by its owner only; give it the usual mode under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    m_temporary = name.data();
    m_stream.open(m_temporary, std::ios::binary | std::ios::trunc);
    if (!m_stream) {
        std::remove(m_temporary.c_str());
        throw DataError(path + ": cannot write");
    }
}

OutputFile::~OutputFile() {
    if (!m_committed) {
        m_stream.close();
        std::remove(m_temporary.c_str());
    }
}

void OutputFile::Commit() {
    m_stream.flush();
    m_stream.close();
    if (!m_stream) throw DataError(m_path + ": write failed");
    if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        throw DataError(m_path + ": cannot write: " + std::strerror(errno));
    m_committed = true;
}

}  // namespace blobgauge
