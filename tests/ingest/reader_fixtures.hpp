// Helpers for reader tests: a readable form of a table's cells and small in-memory zips.
#pragma once

#include <string>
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

// A zip archive holding the given (name, content) entries, deflated or stored.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                            bool deflate = true) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const auto& [name, content] : entries) {
        zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 9 : 0);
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

}  // namespace hv::ingest::testing
