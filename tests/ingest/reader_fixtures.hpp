// Helpers for reader tests: a readable form of a table's cells, small in-memory zips and
// workbooks, and UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zip.h>

#include "core/format.hpp"
#include "core/table.hpp"

namespace hv::ingest::testing {

using namespace hv::core;

// "-" for missing, "n:<shortest>" for numbers, "b:1"/"b:0" for booleans, "t:<text>".
inline std::string cell(const ExportTable& t, std::size_t col, std::size_t row) {
    const Column& c = t.columns.at(col);
    switch (c.kind(row)) {
        case CellKind::missing: return "-";
        case CellKind::number: return "n:" + shortest(c.number(row));
        case CellKind::boolean: return c.number(row) != 0 ? "b:1" : "b:0";
        case CellKind::text: return "t:" + std::string(c.text(row));
    }
    return "?";
}

// Every row as a vector of cell() strings.
inline std::vector<std::vector<std::string>> rows_of(const ExportTable& t) {
    std::vector<std::vector<std::string>> out(t.rows());
    for (std::size_t r = 0; r < t.rows(); ++r)
        for (std::size_t c = 0; c < t.width(); ++c) out[r].push_back(cell(t, c, r));
    return out;
}

// A zip archive holding the given (name, content) entries, deflated (at `level`) or stored,
// and encrypted with `password` when one is given.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                            bool deflate = true, int level = 9, const char* password = nullptr) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const auto& [name, content] : entries) {
        zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 deflate ? static_cast<zip_uint32_t>(level) : 0);
        if (password) zip_file_set_encryption(z, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, password);
    }
    zip_close(z);
    zip_source_open(src);
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&err);
    return out;
}

// UTF-8 text as UTF-16 little endian, with or without a byte-order mark.
inline std::string utf16le(std::string_view utf8, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0) cp = c & 0x07u, len = 4;
        else if (c >= 0xE0) cp = c & 0x0Fu, len = 3;
        else if (c >= 0xC0) cp = c & 0x1Fu, len = 2;
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += len;
        auto unit = [&](std::uint32_t u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// A workbook of named sheets whose cells are given as texts: a text that reads as a plain
// number is stored as a number cell, any other as an inline string, an empty one not at all.
// `encode` turns each XML part into the bytes stored (UTF-8 as it is by default).
struct SheetCells {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};
inline std::string make_workbook(const std::vector<SheetCells>& sheets,
                                 std::string (*encode)(std::string_view) = nullptr) {
    const auto part = [&](std::string xml) { return encode ? encode(xml) : xml; };
    const std::string ns = "http://schemas.openxmlformats.org/";
    std::string list, rels;
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + ns +
                "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        std::string data;
        for (std::size_t r = 0; r < sheets[i].rows.size(); ++r) {
            data += "<row r=\"" + std::to_string(r + 1) + "\">";
            for (std::size_t c = 0; c < sheets[i].rows[r].size(); ++c) {
                const std::string& v = sheets[i].rows[r][c];
                if (v.empty()) continue;
                const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
                const bool number = v.find_first_not_of("-0123456789.") == std::string::npos;
                data += number ? "<c r=\"" + ref + "\"><v>" + v + "</v></c>"
                               : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + v + "</t></is></c>";
            }
            data += "</row>";
        }
        entries.emplace_back("xl/worksheets/sheet" + n + ".xml",
                             part("<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" + ns +
                                  "spreadsheetml/2006/main\"><sheetData>" + data + "</sheetData></worksheet>"));
    }
    entries.emplace_back("_rels/.rels",
                         part("<?xml version=\"1.0\"?><Relationships xmlns=\"" + ns +
                              "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                              "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                              "</Relationships>"));
    entries.emplace_back("xl/workbook.xml",
                         part("<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                              "officeDocument/2006/relationships\"><sheets>" + list + "</sheets></workbook>"));
    entries.emplace_back("xl/_rels/workbook.xml.rels",
                         part("<Relationships xmlns=\"" + ns + "package/2006/relationships\">" + rels +
                              "</Relationships>"));
    return make_zip(entries);
}

}  // namespace hv::ingest::testing
