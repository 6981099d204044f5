// Reading an optimisation export of any supported format into an export table.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/table.hpp"

namespace hv::ingest {

using core::ExportTable;

// A reader could not produce a table; what() is the message shown after
// "Could not read the file: ".
struct ReadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The message of a failed read for the person who uploaded the file: a ReadFailure's own text;
// running out of memory reads as "the file is too large to analyse in memory"; anything else
// a reader throws on a malformed file as its text.
std::string read_failure_text(const std::exception& e);

// Dispatches on the lower-cased file name's ending (.xlsx/.xlsm/.xls, .xml, .htm/.html,
// anything else is delimited text). Throws ReadFailure.
ExportTable _read_any(std::string_view bytes, std::string_view filename);

// One grid of a document: a worksheet of a workbook (with its name) or a table of an HTML
// page (unnamed).
struct NamedTable {
    std::string name;
    ExportTable table;
};

// Every grid of a document, in document order: each worksheet of a workbook, each table of
// an HTML page; any other file gives the one table _read_any reads. Throws ReadFailure.
std::vector<NamedTable> read_all_grids(std::string_view bytes, std::string_view filename);

// Whether files of this name are documents of several grids (workbooks and HTML pages).
bool holds_several_grids(std::string_view filename);

// The Office 2003 XML workbook ("SpreadsheetML"); every cell is a text. Throws ReadFailure.
ExportTable _read_spreadsheetml(std::string_view bytes);

}  // namespace hv::ingest
