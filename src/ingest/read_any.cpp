/*
 * Chooses the reader for an upload from its file name, ignoring case, and looks at the content
 * only where the name does not settle it. _read_any gives one table, while read_all_grids gives
 * each sheet or HTML table and falls back to _read_any for formats with a single grid. Reader
 * exceptions pass through, and read_failure_text words them for the user.
 */
#include <array>
#include <new>
#include <string>

#include "core/ascii.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "ingest/text_decode.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::size_t kMarkerHead = 4000;

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
    for (auto e : endings)
        if (name.ends_with(e)) return true;
    return false;
}

// A SpreadsheetML workbook announces itself within its first bytes, looked at as text: the
// head of a UTF-16 document is decoded first (4000 characters).
bool looks_like_spreadsheetml(std::string_view bytes) {
    // UTF-16 takes two bytes a unit, so 2 * 4000 + 2 = 8002 bytes are decoded to cover the same
    // 4000 characters.
    const std::string head =
        ascii_lower(detect_utf16(bytes) == Utf16::none
                        ? std::string(bytes.substr(0, kMarkerHead))
                        : decode_text_dropping_invalid(bytes.substr(0, 2 * kMarkerHead + 2)));
    static constexpr std::array<std::string_view, 4> kMarkers = {
        "urn:schemas-microsoft-com:office:spreadsheet", "spreadsheet", "<workbook",
        "mso-application"};
    for (auto m : kMarkers)
        if (head.find(m) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string read_failure_text(const std::exception& e) {
    // The library's own text for these two would tell a user nothing.
    if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e))
        return "the file is too large to analyse in memory";
    return e.what();
}

ExportTable _read_any(std::string_view bytes, std::string_view filename) {
    const std::string name = ascii_lower(filename);
    if (ends_with_any(name, {".xlsx", ".xlsm", ".xls"})) return read_workbook(bytes);
    if (name.ends_with(".xml")) {
        if (looks_like_spreadsheetml(bytes)) return _read_spreadsheetml(bytes);
        return read_xml_table(bytes);
    }
    if (ends_with_any(name, {".htm", ".html"})) return read_html(bytes);
    // Every other name, such as .csv or none, comes here; the report reader goes first because
    // read_delimited is the last resort.
    if (std::optional<ExportTable> report = read_report_text(bytes)) return std::move(*report);
    return read_delimited(bytes);
}

bool holds_several_grids(std::string_view filename) {
    return ends_with_any(ascii_lower(filename), {".xlsx", ".xlsm", ".xls", ".htm", ".html"});
}

std::vector<NamedTable> read_all_grids(std::string_view bytes, std::string_view filename) {
    const std::string name = ascii_lower(filename);
    if (ends_with_any(name, {".xlsx", ".xlsm", ".xls"})) return read_workbook_sheets(bytes);
    std::vector<NamedTable> out;
    // Workbooks have returned above, so this is true for HTML names only.
    if (holds_several_grids(name)) {
        for (auto& t : read_html_tables(bytes)) out.push_back({"", std::move(t)});
        return out;
    }
    out.push_back({"", _read_any(bytes, filename)});
    return out;
}

}  // namespace hv::ingest
