// The worksheet part of an Office Open XML workbook, read into an export table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// A worksheet part: its decompressed bytes from the start, as often as needed, its size as
// the archive records it, and its text read whole and decoded (for a part that is not plain
// UTF-8: UTF-16, a code page).
struct WorksheetPart {
    std::function<std::unique_ptr<XmlSource>()> open;
    std::size_t bytes = 0;
    std::function<std::string()> whole_text;
};

// The first non-empty row of <sheetData> names the columns; every later non-empty row is data.
// The sheet is read as it is inflated, in chunks of `chunk_bytes`, never held whole. With two
// or more `threads` (0: as many as the machine has, up to 8, when it has three or more), the
// rows are cut into pieces of about a chunk, read on those threads and joined; the result is
// that of one pass whatever the threads, since any doubt sends the sheet through the one pass
// again; the one pass inflates the part on a thread of its own when two `threads` (or, with 0,
// two processors) allow. Throws ReadFailure; damage or a bound met anywhere in the part is the failure
// reported, before any fault of the sheet's content. Cells written in the usual shape are read
// straight from the bytes unless `plain_cells` is false, when every cell goes through the
// scanner's events; the table is the same either way.
ExportTable read_worksheet(const WorksheetPart& part, const SharedStrings& shared, std::size_t chunk_bytes,
                           unsigned threads, bool plain_cells);

}  // namespace hv::ingest
