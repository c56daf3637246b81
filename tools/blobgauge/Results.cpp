#include "Results.h"

#include "Values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace blobgauge {

void CopyTable(const CTqRDataTable& table, ImageResult& result) {
    result.columns.clear();
    result.rows.clear();
    for (int c = 0; c < table.GetColumnCount(); ++c)
        result.columns.push_back({table.GetColumnName(c), static_cast<TQT_RDataType>(table.GetColumnType(c)),
                                  table.GetColumnID(c)});
    result.rows.resize(static_cast<std::size_t>(table.GetRowCount()));
    for (int r = 0; r < table.GetRowCount(); ++r) {
        auto& row = result.rows[static_cast<std::size_t>(r)];
        row.resize(result.columns.size());
        for (int c = 0; c < table.GetColumnCount(); ++c) {
            const CTqRData* data = table.GetAt(r, c);
            if (result.columns[c].type == TQT_RDT_DOUBLE) row[c].real = data->AsDouble();
            else row[c].integer = data->AsInt();
        }
    }
}

std::string CellText(const ResultColumn& column, const ResultCell& cell) {
    return column.type == TQT_RDT_DOUBLE ? FormatDouble(cell.real) : std::to_string(cell.integer);
}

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

TextTable TextsOf(const ImageResult& result, const std::string* file) {
    TextTable table;
    if (file) table.header.push_back("File");
    for (const auto& column : result.columns) table.header.push_back(column.name);
    for (const auto& row : result.rows) {
        auto& texts = table.rows.emplace_back();
        if (file) texts.push_back(*file);
        for (std::size_t c = 0; c < row.size(); ++c) texts.push_back(CellText(result.columns[c], row[c]));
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

void WriteJson(const ImageResult& result, std::ostream& out) {
    nlohmann::json doc;
    doc["image"] = {{"name", result.imageName}, {"width", result.width}, {"height", result.height}};
    doc["calibration"] = JsonNumber(result.calibration);
    doc["aoi_pixels"] = result.aoiPixels;
    doc["columns"] = nlohmann::json::array();
    for (const auto& column : result.columns)
        doc["columns"].push_back({{"name", column.name}, {"type", TypeName(column.type)}, {"item_id", column.itemId}});
    doc["rows"] = nlohmann::json::array();
    for (const auto& row : result.rows) {
        nlohmann::json cells = nlohmann::json::array();
        for (std::size_t c = 0; c < row.size(); ++c)
            cells.push_back(result.columns[c].type == TQT_RDT_DOUBLE ? JsonNumber(row[c].real)
                                                                     : nlohmann::json(row[c].integer));
        doc["rows"].push_back(std::move(cells));
    }
    out << doc.dump() << '\n';  // one line: tables are read by programs, and batches are JSON lines
}

}  // namespace

void WriteResult(const ImageResult& result, Format format, std::ostream& out) {
    switch (format) {
        case Format::Csv:
        case Format::Table: WriteTexts(TextsOf(result), format, out); break;
        case Format::Json: WriteJson(result, out); break;
    }
}

}  // namespace blobgauge
