// A file written under a temporary name beside its target and renamed over the target only by
// Commit, so a failed or interrupted write never leaves a partial file or changes the target.
#pragma once

#include <string>

namespace bgio {

class AtomicFile {
public:
    // Creates an empty temporary file beside `path` (mode 0666 less the umask); throws ImageError
    // when the folder is not writable.
    explicit AtomicFile(std::string path);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where to write: the temporary file.
    const std::string& Path() const { return m_temporary; }
    // Renames the temporary file over the target; throws ImageError.
    void Commit();

private:
    std::string m_target;
    std::string m_temporary;
    bool m_committed = false;
};

}  // namespace bgio
