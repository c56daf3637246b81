// A measured image as the writers see it: the result table copied out of the gauge, with what
// the JSON output tells about the image.
#pragma once

#include "TqImaging.h"

#include <ostream>
#include <string>
#include <vector>

namespace blobgauge {

struct ResultColumn {
    std::string name;
    TQT_RDataType type;  // int or double (point items have an X and a Y column of ints)
    int itemId;          // -1 for "Object No." and for the Y column of a point item
};

// One cell: ints hold their value in `integer`, doubles in `real`.
struct ResultCell {
    long long integer = 0;
    double real = 0.0;
};

struct ImageResult {
    std::string imageName;
    int width = 0, height = 0;
    double calibration = 1.0;
    int aoiPixels = 0;
    std::vector<ResultColumn> columns;
    std::vector<std::vector<ResultCell>> rows;
};

// Copies the result table of a run.
void CopyTable(const CTqRDataTable& table, ImageResult& result);

enum class Format { Table, Csv, Json };

// Writes `result` in `format`. CSV quotes fields that need it; JSON prints NaN and infinities as
// null; the aligned table pads every column to its widest text.
void WriteResult(const ImageResult& result, Format format, std::ostream& out);

// A table as texts: the header and one row of fields per object.
struct TextTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The texts of a result; with `file`, a leading "File" column that holds it on every row.
TextTable TextsOf(const ImageResult& result, const std::string* file = nullptr);

// Writes a text table as an aligned table (right-aligned columns) or as CSV, with or without
// its header line.
void WriteTexts(const TextTable& table, Format format, std::ostream& out, bool withHeader = true);

// "int", "double" or "point".
const char* TypeName(TQT_RDataType type);

// The text of one cell in CSV and table output.
std::string CellText(const ResultColumn& column, const ResultCell& cell);

}  // namespace blobgauge
