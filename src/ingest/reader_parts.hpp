// The individual readers behind _read_any, and the pieces they share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/readers.hpp"
#include "core/table.hpp"

namespace hv::ingest {

using core::Column;

// Delimited text (CSV, TSV, semicolon-separated). Throws ReadFailure.
ExportTable read_delimited(std::string_view bytes);

// The delimited reader with the records after the header cut into stretches of about
// `chunk_bytes` at record starts, read on up to `threads` threads (0: every processor this
// process may use). The table is the same whatever the chunk size and thread count.
ExportTable read_delimited_in_chunks(std::string_view bytes, std::size_t chunk_bytes, unsigned threads);

// The separator of delimited text, judged on its first line: tab, semicolon or comma.
char sniff_separator(std::string_view text);

// Office Open XML workbooks (.xlsx, .xlsm; .xls files that are really .xlsx).
struct WorkbookOptions {
    // A part (worksheet, shared strings) that decompresses past this is refused, so a
    // zip bomb cannot exhaust memory.
    std::size_t max_part_bytes = std::size_t{1} << 30;
    // A worksheet is inflated and read in chunks of this size, in pieces of about a chunk on
    // this many threads (0: as many as the machine has, up to 8, when it has three or more,
    // and one pass inflating ahead on the second processor when it has two; 1: one pass on
    // one thread).
    std::size_t chunk_bytes = std::size_t{1} << 20;
    unsigned threads = 0;
    // Cells written in the usual shape are read straight from the bytes; false sends every
    // cell through the XML scanner's events instead (the same table, more slowly).
    bool plain_cells = true;
};
ExportTable read_workbook(std::string_view bytes, const WorkbookOptions& options = {});
// Every worksheet of a workbook with its name, in the order the workbook lists them.
std::vector<NamedTable> read_workbook_sheets(std::string_view bytes,
                                             const WorkbookOptions& options = {});

// Any XML whose root element's children are rows of attributes and child elements.
ExportTable read_xml_table(std::string_view bytes);

// The largest table of an HTML document. Cells and rows written in the usual shapes are read
// straight from the bytes unless `plain_cells` is false, when every tag is read one by one
// (the same tables, more slowly).
ExportTable read_html(std::string_view bytes, bool plain_cells = true);
// Every table of an HTML document, in the order their start tags stand (nested ones too).
std::vector<ExportTable> read_html_tables(std::string_view bytes, bool plain_cells = true);

// The MetaTrader 4 optimisation report saved as text: a title block, a header line of column
// names, and one line per pass of numbers followed by its inputs as "name=value;" pairs (the
// inputs become columns after the others). nullopt when the text does not have that shape.
// Throws ReadFailure for a pass line whose count of numbers differs from the header's.
std::optional<ExportTable> read_report_text(std::string_view bytes);

// Column names as every reader delivers them: an empty name at 0-based position i becomes
// "Unnamed: i", and a repeated name gets ".1", ".2", ... on its later occurrences (skipping
// suffixes that would collide with a name already taken).
std::vector<std::string> unique_column_names(std::vector<std::string> names);

// The name given to a column whose header field is empty.
std::string generated_column_name(std::size_t position);

// Turns a column of texts into a numeric column when every non-missing text reads as a
// number (surrounding white space allowed); otherwise leaves it as it is.
void infer_column_type(Column& column);

// A text column: every string in `cells` is a text; empty ones are missing.
void push_text_or_missing(Column& column, std::string_view cell);

// The most columns a table may have; a row of more fields is refused with "too many columns"
// before its cells are stored.
inline constexpr std::size_t MAX_COLUMNS = 200000;
// Throws ReadFailure when `width` exceeds MAX_COLUMNS.
void check_width(std::size_t width);

// Guards against tables far larger than their file (a row of a million separators, a cell
// index or reference far beyond the others): throws ReadFailure when `width` x `rows` cells
// (plus a per-column overhead) would exceed twice the `present` cells actually read plus
// a fixed allowance.
void check_cell_budget(std::size_t width, std::size_t rows, std::size_t present);

// Appends the cells of `src` to `dst`, keeping each cell's kind and value.
void append_column(Column& dst, const Column& src);

// Removes a column's first cell.
void drop_first_row(Column& c);

// The SpreadsheetML reader with large documents read in pieces of at least `min_piece_bytes`
// on several threads; the result is the same whatever the piece size. Cells written in the
// usual shape are read straight from the bytes unless `plain_cells` is false, when every
// cell goes through the XML scanner's events; the result is the same either way.
ExportTable read_spreadsheetml_in_pieces(std::string_view bytes, std::size_t min_piece_bytes,
                                         bool plain_cells = true);

}  // namespace hv::ingest
