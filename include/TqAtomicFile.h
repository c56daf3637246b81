// A file written so that a failed or interrupted write never leaves a partial file or changes the
// target. What is at the target decides how:
//  - a regular file or a missing name: the data goes to a temporary file beside the target,
//    renamed over it only by Commit;
//  - a symbolic link: followed (to any depth); the file it names is replaced as above, in its own
//    folder, and the link stays a link;
//  - a character or block device, a FIFO or a socket, and /dev/stdout, /dev/stderr, /dev/fd/N:
//    written directly (a failed run may then leave partial output there);
//  - a folder: refused.
// The temporary file is named ".NAME.blobgauge-tmp-PID" (with "-N" after it for the second and
// later files of one process), so that one left by a killed process (SIGKILL) is recognisable.
#pragma once

#include <string>

namespace bgio {

class AtomicFile {
public:
    struct Options {
        // Holds an advisory lock for the object's lifetime, so that a second process writing the
        // same target at the same time is refused (ImageError) instead of silently replacing the
        // first one's output. The lock is a file ".NAME.blobgauge-lock" beside the target,
        // removed when the object is destroyed. Direct targets are not locked.
        bool lock = false;
    };

    // Creates an empty temporary file (mode 0666 less the umask) or, for a direct target, checks
    // nothing yet; throws ImageError when the folder is not writable, the target is a folder,
    // or (with `lock`) another process holds the lock.
    explicit AtomicFile(std::string path) : AtomicFile(std::move(path), Options{}) {}
    AtomicFile(std::string path, const Options& options);
    ~AtomicFile();  // removes the temporary file unless committed, and the lock file
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where to write: the temporary file, or the target itself when it is written directly.
    const std::string& Path() const { return m_direct ? m_target : m_temporary; }
    // The target is written directly (a device, FIFO, socket or standard stream).
    bool Direct() const { return m_direct; }
    // The file the data ends up in: the target with its symbolic links followed.
    const std::string& Target() const { return m_target; }
    // Renames the temporary file over the target (nothing for a direct target); throws ImageError.
    void Commit();

private:
    std::string m_target;
    std::string m_temporary;
    std::string m_lockPath;
    int m_lockFd = -1;
    int m_slot = -1, m_lockSlot = -1;  // in the table of files removed by RemoveTemporaryFiles
    bool m_direct = false;
    bool m_committed = false;
};

// Removes every temporary file of the process's AtomicFile objects not yet committed. Only
// async-signal-safe calls: a signal handler may call it before _exit. At most 256 temporary files
// at a time are known to it.
void RemoveTemporaryFiles() noexcept;

}  // namespace bgio
