// An output stream onto an AtomicFile: nothing reaches the target until Commit, so an error
// never leaves a partial or truncated file behind.
#pragma once

#include "TqAtomicFile.h"

#include <fstream>
#include <string>

namespace blobgauge {

class OutputFile {
public:
    // Creates the temporary file; throws when the folder is not writable.
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& Stream() { return m_stream; }
    // Flushes, closes and renames onto the target; throws on any write failure.
    void Commit();

private:
    std::string m_path;
    bgio::AtomicFile m_file;  // declared before the stream, so the stream closes before removal
    std::ofstream m_stream;
};

}  // namespace blobgauge
