// An output file written under a temporary name in the target's folder and renamed over the
// target only by Commit, so an error never leaves a partial or truncated file behind.
#pragma once

#include <fstream>
#include <string>

namespace blobgauge {

class OutputFile {
public:
    // Creates the temporary file; throws DataError when the folder is not writable.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& Stream() { return m_stream; }
    // Flushes, closes and renames onto the target; throws DataError on any write failure.
    void Commit();

private:
    std::string m_path;
    std::string m_temporary;
    std::ofstream m_stream;
    bool m_committed = false;
};

}  // namespace blobgauge
