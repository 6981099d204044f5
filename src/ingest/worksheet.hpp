// The worksheet part of an Office Open XML workbook, read into an export table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table.hpp"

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
// Large sheets are split at row boundaries and read on several threads; the result is the
// same as reading them in one pass. Throws ReadFailure.
// Takes the worksheet's text so that it can be released before the pieces are joined.
ExportTable read_worksheet(std::string xml, const SharedStrings& shared, std::size_t min_piece_bytes);

}  // namespace hv::ingest
