// Line reading, wildcard file search and module loading on POSIX.
#include "TqAfx.h"

#include <algorithm>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>

int CStdioFile::Open(const char* path, unsigned openFlags) {
    (void)openFlags;  // reading is the only mode offered
    Close();
    if (!path) return 0;
    m_file = std::fopen(path, "rb");
    return m_file != nullptr;
}

// Returns 0 only when no file is open or nothing is left to read. A blank line returns 1 with an
// empty string, so callers must test the result and not the text.
int CStdioFile::ReadString(CString& line) {
    line.Empty();
    if (!m_file) return 0;
    std::string text;
    int c = 0;
    bool readAny = false;
    while ((c = std::fgetc(m_file)) != EOF) {
        readAny = true;
        if (c == '\n') break;
        text += static_cast<char>(c);
    }
    if (!readAny) return 0;
    // Only a line that ended in a newline loses its carriage return; a last line cut off by the
    // end of the file keeps it.
    if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
    line = CString(text);
    return 1;
}

void CStdioFile::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

int CFileFind::FindFile(const char* pattern) {
    Close();
    if (!pattern) return 0;
    std::string full(pattern);
    std::size_t slash = full.rfind('/');
    std::string namePattern = slash == std::string::npos ? full : full.substr(slash + 1);
    // Without a folder part the current folder is meant; reporting "./name" keeps the loader from
    // searching its library path for a bare name.
    m_folder = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);

    DIR* dir = opendir(m_folder.c_str());
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        std::string name(entry->d_name);
        if (fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        struct stat info {};
        // stat follows links, so a link to a folder or to nothing is left out too.
        if (stat((m_folder + name).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        m_names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the sequence repeatable.
    std::sort(m_names.begin(), m_names.end());
    return !m_names.empty();
}

// The result tells whether another name follows, not whether one was fetched. With two matches the
// calls return 1, then 0, and the second name is current after that 0, so a loop must still handle
// it.
int CFileFind::FindNextFile() {
    if (m_next >= m_names.size()) return 0;
    m_current = m_names[m_next++];
    return m_next < m_names.size();
}

CString CFileFind::GetFilePath() const { return CString(m_folder + m_current); }
CString CFileFind::GetFileName() const { return CString(m_current); }

void CFileFind::Close() {
    m_folder.clear();
    m_names.clear();
    m_next = 0;
    m_current.clear();
}

HINSTANCE LoadLibraryA(const char* path) {
    if (!path) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
