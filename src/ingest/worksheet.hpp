// The worksheet part of an Office Open XML workbook, read into an export table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table.hpp"
#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

// The workbook's shared strings, back to back in one pool.
struct SharedStrings {
    std::string pool;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::string_view at(std::size_t i) const {
        return std::string_view(pool).substr(spans[i].first, spans[i].second);
    }
};

// The first non-empty row of <sheetData> names the columns; every later non-empty row is data.
// `part` gives the worksheet part's bytes as they are decompressed, `part_bytes` in all (as the
// archive records them), read in chunks of `chunk_bytes`, so the sheet is never held whole.
// A part that is not plain UTF-8 (UTF-16, a code page) is read again whole and decoded by
// `whole_text`. Throws ReadFailure; damage or a bound met anywhere in the part is the failure
// reported, before any fault of the sheet's content.
ExportTable read_worksheet(XmlSource& part, std::size_t part_bytes, const std::function<std::string()>& whole_text,
                           const SharedStrings& shared, std::size_t chunk_bytes);

}  // namespace hv::ingest
