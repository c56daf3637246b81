// Writing a measured image's table: the reported objects of a pipeline result, as an aligned
// table, CSV or JSON.
#pragma once

#include "TqPipeline.h"

#include <ostream>
#include <string>
#include <vector>

namespace blobgauge {

enum class Format { Table, Csv, Json };

// Writes the reported rows of `result` in `format`. CSV quotes fields that need it; JSON prints
// NaN and infinities as null; the aligned table pads every column to its widest text.
void WriteResult(const tqpipe::Result& result, Format format, std::ostream& out);

// CSV straight from the result's columns, row by row (no table of texts is built, which counts
// for images of many objects); with `file`, a leading "File" column that holds it on every row.
void WriteCsvRows(const tqpipe::Result& result, std::ostream& out, const std::string* file = nullptr,
                  bool withHeader = true);

// A table as texts: the header and one row of fields per object.
struct TextTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The texts of the reported rows; with `file`, a leading "File" column that holds it on every row.
TextTable TextsOf(const tqpipe::Result& result, const std::string* file = nullptr);

// Writes a text table as an aligned table (right-aligned columns) or as CSV, with or without
// its header line.
void WriteTexts(const TextTable& table, Format format, std::ostream& out, bool withHeader = true);

// "int", "double" or "point".
const char* TypeName(TQT_RDataType type);

}  // namespace blobgauge
