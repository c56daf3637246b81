// An output stream onto an AtomicFile: a regular file (or a missing name) gets nothing until
// Commit, so an error never leaves a partial or truncated file behind; a device, FIFO or standard
// stream is written directly. Every write is checked: a failed one is a DataError naming the file.
#pragma once

#include "TqAtomicFile.h"

#include <fstream>
#include <ostream>
#include <string>

namespace blobgauge {

class OutputFile {
public:
    // Creates the temporary file (with `lock`, holding the output's lock for the object's
    // lifetime); throws DataError when the folder is not writable or another run holds the lock.
    explicit OutputFile(const std::string& path, bool lock = false);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& Stream() { return m_stream; }
    // Flushes; throws DataError when a write so far failed.
    void Check();
    // Flushes, closes and renames onto the target; throws on any write failure.
    void Commit();

private:
    std::string m_path;
    bgio::AtomicFile m_file;  // declared before the stream, so the stream closes before removal
    std::ofstream m_stream;
};

// Flushes `out` (standard output, or a stream of an OutputFile) and throws DataError naming
// `name` when any write to it failed.
void CheckWritten(std::ostream& out, const std::string& name);

}  // namespace blobgauge
