// CString: a thin single-byte string over std::string.
#include "TqAfx.h"

#include <cstring>

// A null text or a length below 1 leaves the string empty. Otherwise exactly length bytes are
// copied, zero bytes included, so text must hold that many.
CString::CString(const char* text, int length) {
    if (text && length > 0) m_str.assign(text, static_cast<std::size_t>(length));
}

char CString::GetAt(int i) const {
    if (i < 0 || i >= GetLength()) AfxThrowInvalidArgException();
    return m_str[static_cast<std::size_t>(i)];
}

// A count beyond the end gives the whole string, as substr clips it.
CString CString::Left(int count) const {
    if (count <= 0) return CString();
    return CString(m_str.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

// A negative first becomes 0 without shortening count: Mid(-2, 3) of "abcdef" is "abc".
CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (first >= GetLength() || count <= 0) return CString();
    return CString(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Find(char ch, int start) const {
    if (start < 0) start = 0;
    if (start >= GetLength()) return -1;
    std::size_t pos = m_str.find(ch, static_cast<std::size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char* sub, int start) const {
    if (!sub) return -1;
    if (start < 0) start = 0;
    // Unlike the search for a character, a start equal to the length is allowed, so an empty sub
    // is found there.
    if (start > GetLength()) return -1;
    std::size_t pos = m_str.find(sub, static_cast<std::size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString& CString::TrimLeft() {
    std::size_t i = 0;
    while (i < m_str.size() && TqIsSpace(m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    std::size_t n = m_str.size();
    while (n > 0 && TqIsSpace(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

// Comparison stops at the first zero byte, and a null other counts as empty text.
int CString::Compare(const char* other) const { return std::strcmp(m_str.c_str(), other ? other : ""); }

static int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

int CString::CompareNoCase(const char* other) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_str.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other ? other : "");
    for (;; ++a, ++b) {
        int d = FoldAscii(*a) - FoldAscii(*b);
        // Equal characters with *a at zero mean that both texts have ended. For "ab" against "abc"
        // the third step gives 0 - 'c', which is negative, so the shorter text sorts first.
        if (d != 0 || *a == 0) return d;
    }
}
