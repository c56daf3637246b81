/*
 * Gives a writer a hidden temporary file beside the target and renames it over the target on
 * commit, so the target's name never shows a half-written file. The constructor follows links to
 * the real target, optionally takes a lock, then creates the temporary. Commit does the rename,
 * and the destructor removes whatever was not committed and releases the lock. Descriptor names
 * and existing targets that are not regular files skip all this and are direct. Temporary and lock
 * paths also sit in a global slot table, from which RemoveTemporaryFiles can unlink them when a
 * signal arrives.
 */
#include "TqAtomicFile.h"

#include "imagefiles/Decoders.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bgio {

namespace {

using detail::Fail;

// ---- the files a signal handler removes: fixed slots, so that no allocation or lock is needed.
constexpr int kSlots = 256;
// kFilling claims a slot while its path is still being copied; RemoveTemporaryFiles acts on kInUse
// alone, so it never reads a partial path.
enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2 };
std::atomic<int> g_slotState[kSlots];
char g_slotPath[kSlots][PATH_MAX];

// Returns -1 when the path is too long or every slot is taken; the file is then still used, but a
// signal will not remove it.
int Register(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int k = 0; k < kSlots; ++k) {
        int expected = kFree;
        if (!g_slotState[k].compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slotPath[k], path.c_str(), path.size() + 1);
        g_slotState[k].store(kInUse);
        return k;
    }
    return -1;
}

// Resets the caller's slot to -1, so a repeated call, such as the destructor's after Commit,
// cannot free a slot that has since been reused.
void Unregister(int& slot) {
    if (slot >= 0) g_slotState[slot].store(kFree);
    slot = -1;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Names that stand for one of the process's open descriptors: written directly, never resolved.
bool IsDescriptorName(const std::string& path) {
    return path == "/dev/stdout" || path == "/dev/stderr" || StartsWith(path, "/dev/fd/") ||
           StartsWith(path, "/proc/self/fd/");
}

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the folder is empty and the base
// name is the whole path.
std::string FolderPrefix(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Follows symbolic links at the last component until a name that is not a link (or is missing).
std::string FollowLinks(std::string path, bool& descriptor) {
    for (int hop = 0; hop < 40; ++hop) {
        descriptor = IsDescriptorName(path);
        if (descriptor) return path;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            // A missing name is a valid result: the target is a new file, or a dangling link's
            // destination.
            if (errno == ENOENT) return path;
            Fail(path, std::string("cannot write: ") + std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::vector<char> buffer(PATH_MAX);
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n < 0) Fail(path, std::string("cannot follow the link: ") + std::strerror(errno));
        std::string target(buffer.data(), static_cast<std::size_t>(n));
        // A relative target counts from the link's own folder: /a/link pointing to b/c becomes
        // /a/b/c.
        path = target[0] == '/' ? target : FolderPrefix(path) + target;
    }
    Fail(path, "cannot write: too many levels of symbolic links");
}

}  // namespace

void RemoveTemporaryFiles() noexcept {
    for (int k = 0; k < kSlots; ++k)
        if (g_slotState[k].load() == kInUse) unlink(g_slotPath[k]);
}

AtomicFile::AtomicFile(std::string path, const Options& options) {
    bool descriptor = false;
    m_target = FollowLinks(path, descriptor);
    struct stat st {};
    const bool exists = !descriptor && stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail(path, "cannot write: it is a folder");
    m_direct = descriptor || (exists && !S_ISREG(st.st_mode));
    if (m_direct) return;

    // Staying in the target's folder keeps the rename within one directory; out/a.png gives the
    // prefix out/.a.png.
    const std::string prefix = FolderPrefix(m_target) + "." + BaseName(m_target);
    if (options.lock) {
        m_lockPath = prefix + ".blobgauge-lock";
        for (int attempt = 0; attempt < 100 && m_lockFd < 0; ++attempt) {
            const int fd = open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) Fail(path, std::string("cannot create the file: ") + std::strerror(errno));
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // Saved first because close may overwrite errno.
                const int error = errno;
                close(fd);
                if (error == EWOULDBLOCK) Fail(path, "another blobgauge run is writing this file");
                Fail(path, std::string("cannot lock: ") + std::strerror(error));
            }
            // The lock counts only while its file still has the name: a finishing run removes it.
            struct stat held {}, named {};
            if (fstat(fd, &held) == 0 && stat(m_lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_lockFd = fd;
                m_lockSlot = Register(m_lockPath);
            } else {
                close(fd);
            }
        }
        if (m_lockFd < 0) Fail(path, "cannot lock: the lock file keeps changing");
    }

    static std::atomic<unsigned> counter{0};
    const std::string pid = std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned n = counter++;
        m_temporary = prefix + ".blobgauge-tmp-" + pid + (n ? "-" + std::to_string(n) : "");
        const int fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            m_slot = Register(m_temporary);
            return;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    // The destructor does not run for an object whose constructor throws, so the lock is released
    // here.
    if (m_lockFd >= 0) {
        Unregister(m_lockSlot);
        unlink(m_lockPath.c_str());
        close(m_lockFd);
    }
    Fail(path, std::string("cannot create the file: ") + std::strerror(error));
}

AtomicFile::~AtomicFile() {
    if (!m_direct && !m_committed) unlink(m_temporary.c_str());
    Unregister(m_slot);
    if (m_lockFd >= 0) {
        // The slot is freed before the unlink, since another run may then create the same lock
        // name and a signal here must not remove that file.
        Unregister(m_lockSlot);
        unlink(m_lockPath.c_str());  // while still held, so that no other run locks a removed file
        close(m_lockFd);
    }
}

void AtomicFile::Commit() {
    if (m_direct || m_committed) return;
    // If the rename fails, m_committed stays false and the destructor still deletes the temporary.
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        Fail(m_target, std::string("cannot write: ") + std::strerror(errno));
    m_committed = true;
    Unregister(m_slot);
}

}  // namespace bgio
