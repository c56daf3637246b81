// InlineImage.h - test pictures drawn as rows of text, and label images printed back as text,
// so a test can state its input and its expected labels inline.
#pragma once

#include "TqImaging.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Turns rows of text into a binary image, one character per pixel: '.' and ' ' are background 0,
// any other character is foreground 255. All rows must have the same length (otherwise
// std::invalid_argument); no rows, or rows of no characters, give an empty image.
inline CTqBImage MakeBinary(const std::vector<std::string>& rows) {
    CTqBImage image;
    const std::size_t width = rows.empty() ? 0 : rows.front().size();
    for (const std::string& row : rows) {
        if (row.size() != width) throw std::invalid_argument("MakeBinary: rows differ in length");
    }
    if (width == 0) return image;
    if (!image.Create(static_cast<int>(width), static_cast<int>(rows.size())))
        throw std::invalid_argument("MakeBinary: picture too large");
    unsigned char* const* pixels = image.Get2DData();
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const char c = rows[y][x];
            pixels[y][x] = (c == '.' || c == ' ') ? 0 : 255;
        }
    }
    return image;
}

// Prints a label image as rows of text: 0 as '.', 1-9 as digits, 10-35 as 'a'-'z', 36-61 as
// 'A'-'Z' and larger labels as '?'.
inline std::vector<std::string> LabelPicture(const CTqDWImage& labels) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> rows;
    for (int y = 0; y < labels.GetHeight(); ++y) {
        const std::uint32_t* row = labels.GetRow(y);
        std::string text(static_cast<std::size_t>(labels.GetWidth()), '?');
        for (int x = 0; x < labels.GetWidth(); ++x) {
            if (row[x] == 0) text[static_cast<std::size_t>(x)] = '.';
            else if (row[x] < 62) text[static_cast<std::size_t>(x)] = kDigits[row[x]];
        }
        rows.push_back(text);
    }
    return rows;
}
