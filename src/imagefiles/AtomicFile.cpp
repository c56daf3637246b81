#include "TqAtomicFile.h"

#include "imagefiles/Decoders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace bgio {

AtomicFile::AtomicFile(std::string path) : m_target(std::move(path)) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = m_target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    detail::Fail(m_target, std::string("cannot create the file: ") + std::strerror(error));
}

AtomicFile::~AtomicFile() {
    if (!m_committed) unlink(m_temporary.c_str());
}

void AtomicFile::Commit() {
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        detail::Fail(m_target, std::string("cannot write: ") + std::strerror(errno));
    m_committed = true;
}

}  // namespace bgio
