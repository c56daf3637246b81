// TqAfx.h - the small class-library vocabulary that TqBlobGauge and its imaging kit are written in:
// strings, growable arrays, points and rectangles, line-oriented file reading, wildcard file search,
// dynamic module loading, the invalid-argument error and the message box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Errors

// The error raised by every out-of-range index into the library's arrays. Thrown by value.
class CInvalidArgException : public std::invalid_argument {
public:
    CInvalidArgException() : std::invalid_argument("invalid argument") {}
    explicit CInvalidArgException(const char* what) : std::invalid_argument(what) {}
};

[[noreturn]] void AfxThrowInvalidArgException();

// ---------------------------------------------------------------------------------------------
// Message box

// Message box types and results used by the library (an OK box answers IDOK).
constexpr unsigned MB_OK = 0;
constexpr int IDOK = 1;

// Receives every message box: the text, the box type and the help context; returns the button pressed.
using TqMessageHandler = std::function<int(const char* text, unsigned type, unsigned helpContext)>;

// Installs `handler` for all later AfxMessageBox calls and returns the handler it replaces.
// An empty function restores the default, which writes the text and a line feed to standard error
// and answers IDOK. Safe to call while other threads show messages.
TqMessageHandler TqSetMessageHandler(TqMessageHandler handler);

// Shows `text` through the installed handler. Safe to call from several threads at once.
int AfxMessageBox(const char* text, unsigned type = MB_OK, unsigned helpContext = 0);

// ---------------------------------------------------------------------------------------------
// String

// White space as the "C" locale classifies it (blank, tab, line feed, vertical tab, form feed,
// carriage return), whatever locale the host has set.
inline bool TqIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A single-byte character string. Positions and lengths are in bytes; case rules are those of the
// C library's "C" classification (ASCII letters only).
class CString {
public:
    CString() = default;
    CString(const char* text) : m_str(text ? text : "") {}  // NOLINT: implicit like its model
    CString(const std::string& text) : m_str(text) {}      // NOLINT
    CString(const char* text, int length);

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    char GetAt(int i) const;

    // The first `count` characters (all of them when count exceeds the length, none when negative).
    CString Left(int count) const;
    // From `first` to the end, or `count` characters from `first`; out-of-range values are clamped.
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    // Position of the first occurrence at or after `start`, or -1.
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;

    // Remove leading / trailing white space (TqIsSpace); return *this.
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim() { return TrimLeft().TrimRight(); }

    // <0, 0 or >0 like strcmp; the NoCase forms fold ASCII letters. CollateNoCase orders as
    // CompareNoCase does (the library uses only its equality).
    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;
    int CollateNoCase(const char* other) const { return CompareNoCase(other); }

    CString& operator=(const char* text) { m_str = text ? text : ""; return *this; }
    CString& operator+=(const CString& other) { m_str += other.m_str; return *this; }
    CString& operator+=(const char* text) { if (text) m_str += text; return *this; }
    CString& operator+=(char ch) { m_str += ch; return *this; }

    operator const char*() const { return m_str.c_str(); }  // NOLINT: implicit like its model
    const char* GetString() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend CString operator+(const CString& a, const char* b) { CString r(a); r += b; return r; }
    friend CString operator+(const char* a, const CString& b) { CString r(a); r += b; return r; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
    friend bool operator==(const CString& a, const char* b) { return a.m_str == (b ? b : ""); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

private:
    std::string m_str;
};

// ---------------------------------------------------------------------------------------------
// Growable arrays. Element access outside 0 .. GetSize()-1 raises the invalid-argument error.

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    int GetSize() const { return static_cast<int>(m_data.size()); }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return m_data.empty(); }

    // Appends and returns the new element's index.
    int Add(ARG_TYPE value) { m_data.push_back(value); return GetSize() - 1; }
    TYPE GetAt(int i) const { return m_data[Checked(i)]; }
    void SetAt(int i, ARG_TYPE value) { m_data[Checked(i)] = value; }
    TYPE& ElementAt(int i) { return m_data[Checked(i)]; }
    TYPE& operator[](int i) { return m_data[Checked(i)]; }
    const TYPE& operator[](int i) const { return m_data[Checked(i)]; }

    void RemoveAll() { m_data.clear(); }
    // Removes `count` elements from `i`; a range outside the array raises the invalid-argument error.
    void RemoveAt(int i, int count = 1) {
        if (count < 0 || i < 0 || i > GetSize() - count) AfxThrowInvalidArgException();
        m_data.erase(m_data.begin() + i, m_data.begin() + i + count);
    }
    // Resizes to `size` elements (new ones value-initialised). SetSize(0, -1) also releases the storage.
    void SetSize(int size, int growBy = -1) {
        (void)growBy;
        if (size < 0) AfxThrowInvalidArgException();
        m_data.resize(static_cast<std::size_t>(size));
        if (size == 0) m_data.shrink_to_fit();
    }
    TYPE* GetData() { return m_data.data(); }
    const TYPE* GetData() const { return m_data.data(); }

private:
    std::size_t Checked(int i) const {
        if (i < 0 || i >= GetSize()) AfxThrowInvalidArgException();
        return static_cast<std::size_t>(i);
    }
    std::vector<TYPE> m_data;
};

class CPtrArray : public CArray<void*, void*> {};
class CUIntArray : public CArray<unsigned int, unsigned int> {};

// ---------------------------------------------------------------------------------------------
// Geometry. x is the column, y the row; a rectangle's right and bottom lie outside it.

struct CPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    CPoint() = default;
    CPoint(std::int32_t px, std::int32_t py) : x(px), y(py) {}
    friend bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const CPoint& a, const CPoint& b) { return !(a == b); }
};

struct CRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    CRect() = default;
    CRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) : left(l), top(t), right(r), bottom(b) {}
    // Width and height in 64 bits, so that no rectangle overflows.
    std::int64_t Width() const { return std::int64_t{right} - left; }
    std::int64_t Height() const { return std::int64_t{bottom} - top; }
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    friend bool operator==(const CRect& a, const CRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
    friend bool operator!=(const CRect& a, const CRect& b) { return !(a == b); }
};

// ---------------------------------------------------------------------------------------------
// Files

class CFile {
public:
    enum OpenFlags : unsigned { modeRead = 0x0000, typeText = 0x4000 };
};

// Reads a text file line by line.
class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    ~CStdioFile() { Close(); }
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Opens `path` for reading (the only mode offered); returns non-zero on success.
    int Open(const char* path, unsigned openFlags = modeRead);
    // Reads the next line into `line` without its line feed (and a carriage return before it).
    // Returns 0 at the end of the file when nothing was left to read; the last line needs no line feed.
    int ReadString(CString& line);
    void Close();

private:
    std::FILE* m_file = nullptr;
};

// Finds the files that match a wildcard pattern ("folder/*.dll"): '*' matches any run of characters,
// '?' one character, both within the last path component and ignoring the case of letters.
// Matches are reported in name order; directories are not reported.
class CFileFind {
public:
    // Starts a search; non-zero when at least one file matches.
    int FindFile(const char* pattern);
    // Moves to the next match; returns non-zero while further matches remain after it, so that
    // `more = FindFile(p); while (more) { more = FindNextFile(); use(GetFilePath()); }` visits all.
    int FindNextFile();
    // The current match: the pattern's folder part joined with the file name ("./" + name for a
    // pattern without folder part).
    CString GetFilePath() const;
    CString GetFileName() const;
    void Close();

private:
    std::string m_folder;
    std::vector<std::string> m_names;
    std::size_t m_next = 0;
    std::string m_current;
};

// ---------------------------------------------------------------------------------------------
// Dynamic modules

using HINSTANCE = void*;

// Loads the shared object at `path` (whatever its name) and returns its handle, or null when it
// cannot be loaded. The module stays loaded for the life of the process.
HINSTANCE LoadLibraryA(const char* path);
