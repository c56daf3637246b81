#include "Results.h"


#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace blobgauge {

namespace {

std::string CellText(const tqpipe::Column& column, std::size_t row) {
    return column.integer ? std::to_string(column.ints[row]) : tqpipe::FormatDouble(column.reals[row]);
}

}  // namespace

const char* TypeName(TQT_RDataType type) {
    switch (type) {
        case TQT_RDT_INT: return "int";
        case TQT_RDT_DOUBLE: return "double";
        case TQT_RDT_POINT: return "point";
        default: return "unknown";
    }
}

namespace {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

void WriteCsvRows(const tqpipe::Result& result, std::ostream& out, const std::string* file, bool withHeader) {
    const std::string fileField = file ? CsvField(*file) + "," : std::string();
    std::string line;
    if (withHeader) {
        if (file) line = "File,";
        for (std::size_t c = 0; c < result.columns.size(); ++c) line += (c ? "," : "") + CsvField(result.columns[c].name);
        out << line << '\n';
    }
    for (std::size_t r = 0; r < result.objects.size(); ++r) {
        if (!result.objects[r].reported) continue;
        line = fileField;
        for (std::size_t c = 0; c < result.columns.size(); ++c) {
            if (c) line += ',';
            line += CellText(result.columns[c], r);
        }
        out << line << '\n';
    }
}

TextTable TextsOf(const tqpipe::Result& result, const std::string* file) {
    TextTable table;
    if (file) table.header.push_back("File");
    for (const auto& column : result.columns) table.header.push_back(column.name);
    for (std::size_t r = 0; r < result.objects.size(); ++r) {
        if (!result.objects[r].reported) continue;
        auto& texts = table.rows.emplace_back();
        texts.reserve(table.header.size());  // exactly: a row per object adds up for many objects
        if (file) texts.push_back(*file);
        for (const auto& column : result.columns) texts.push_back(CellText(column, r));
    }
    return table;
}

void WriteTexts(const TextTable& table, Format format, std::ostream& out, bool withHeader) {
    const auto& header = table.header;
    const auto& rows = table.rows;
    std::vector<std::size_t> width;
    for (const auto& name : header) width.push_back(format == Format::Table ? name.size() : 0);
    if (format == Format::Table)
        for (const auto& row : rows)
            for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
    const auto line = [&](const std::vector<std::string>& fields) {
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (format == Format::Table)
                out << (c ? "  " : "") << std::string(width[c] - std::min(width[c], fields[c].size()), ' ') << fields[c];
            else
                out << (c ? "," : "") << CsvField(fields[c]);
        }
        out << '\n';
    };
    if (withHeader) line(header);
    for (const auto& row : rows) line(row);
}

namespace {

nlohmann::json JsonNumber(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

void WriteJson(const tqpipe::Result& result, std::ostream& out) {
    nlohmann::json doc;
    doc["image"] = {{"name", result.imageName}, {"width", result.width}, {"height", result.height}};
    doc["calibration"] = JsonNumber(result.calibration);
    doc["aoi_pixels"] = result.aoiPixels;
    doc["columns"] = nlohmann::json::array();
    for (const auto& column : result.columns)
        doc["columns"].push_back({{"name", column.name}, {"type", column.integer ? "int" : "double"},
                                  {"item_id", column.itemId}});
    doc["rows"] = nlohmann::json::array();
    for (std::size_t r = 0; r < result.objects.size(); ++r) {
        if (!result.objects[r].reported) continue;
        nlohmann::json cells = nlohmann::json::array();
        for (const auto& column : result.columns)
            cells.push_back(column.integer ? nlohmann::json(column.ints[r]) : JsonNumber(column.reals[r]));
        doc["rows"].push_back(std::move(cells));
    }
    // Names are bytes from file names and the configuration: invalid UTF-8 becomes U+FFFD.
    out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';  // one line: tables are read by programs, and batches are JSON lines
}

}  // namespace

void WriteResult(const tqpipe::Result& result, Format format, std::ostream& out) {
    switch (format) {
        case Format::Csv: WriteCsvRows(result, out); break;
        case Format::Table: WriteTexts(TextsOf(result), format, out); break;
        case Format::Json: WriteJson(result, out); break;
    }
}

}  // namespace blobgauge
