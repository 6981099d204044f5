// Worksheet rows: <row> elements of <sheetData> holding <c r=".." t=".."> cells with a <v> or
// an <is> (rich inline) text. One scan turns rows into typed columns.
//
// A large sheet is cut into pieces at row start tags and the pieces are scanned on several
// threads as XML fragments, then joined in order. The outer document (everything but the rows)
// is checked on its own. Should any piece fail (a cut that fell inside a comment or CDATA
// section, a damaged row, a size guard), the whole sheet is read again in one pass, which
// gives the one authoritative answer; a table never depends on the number of threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/format.hpp"
#include "core/number_text.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "ingest/worksheet.hpp"
#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr unsigned kMaxPieces = 8;

// The bytes of shared strings that the cells of one sheet may copy: twice the sheet and its
// strings plus an allowance. A short text reused by many cells stays far within it; one long
// text repeated by many cells of a small file does not.
class SharedCopies {
public:
    SharedCopies(std::size_t sheet_bytes, const SharedStrings& shared)
        : left_(2 * (sheet_bytes + shared.pool.size()) + (std::size_t{64} << 20)) {}
    void spend(std::size_t bytes) {
        if (left_.fetch_sub(bytes, std::memory_order_relaxed) < bytes) {
            left_.store(0);
            throw ReadFailure(
                "The workbook would hold far more text than the file: its cells repeat very long "
                "shared texts. Save the results as CSV and upload that file.");
        }
    }

private:
    std::atomic<std::size_t> left_;
};

// 0-based column of a cell reference such as "AB12"; -1 when it has no letters.
long column_of(std::string_view ref) {
    long col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && i < 4; ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
    }
    return i == 0 ? -1 : col - 1;
}

// One cell of the row being read; texts live in the row's pool.
struct CellSlot {
    CellKind kind = CellKind::missing;
    double number = NAN;
    std::uint32_t offset = 0, size = 0;
};

struct RowCells {
    std::vector<CellSlot> cells;  // by column; gaps are missing
    std::size_t filled = 0;       // cells actually present in the file
    std::string pool;
    std::string_view text(const CellSlot& c) const { return std::string_view(pool).substr(c.offset, c.size); }
    void clear() {
        cells.clear();
        filled = 0;
        pool.clear();
    }
};

// Header cells become names: texts as they are, whole numbers without a fraction.
std::string name_of(const RowCells& row, const CellSlot& c) {
    switch (c.kind) {
        case CellKind::text: return std::string(row.text(c));
        case CellKind::number: return plain(c.number);
        case CellKind::boolean: return c.number != 0 ? "True" : "False";
        case CellKind::missing: return {};
    }
    return {};
}

// The finished value of a cell from its type attribute and the text of its <v> or <is>.
CellSlot typed_cell(std::string_view type, std::string_view value, bool inline_text,
                    const SharedStrings& shared, SharedCopies& copies, RowCells& row) {
    CellSlot out;
    auto as_text = [&](std::string_view t) {
        if (t.empty()) return;
        out.kind = CellKind::text;
        out.offset = static_cast<std::uint32_t>(row.pool.size());
        out.size = static_cast<std::uint32_t>(t.size());
        row.pool.append(t);
    };
    if (type == "inlineStr" || inline_text) {
        as_text(value);
    } else if (type == "s") {
        auto idx = parse_decimal_trimmed(value);
        if (!idx || *idx < 0 || *idx >= static_cast<double>(shared.spans.size()) || *idx != std::floor(*idx))
            throw ReadFailure("A worksheet cell refers to a shared string that does not exist.");
        const std::string_view text = shared.at(static_cast<std::size_t>(*idx));
        copies.spend(text.size());
        as_text(text);
    } else if (type == "b") {
        if (value.empty()) return out;
        out.kind = CellKind::boolean;
        out.number = (value == "1" || value == "true") ? 1.0 : 0.0;
    } else if (type == "str" || type == "e" || type == "d") {
        as_text(value);
    } else if (!value.empty()) {
        auto num = parse_decimal_trimmed(value);
        if (num && !std::isnan(*num)) {
            out.kind = CellKind::number;
            out.number = *num;
        } else {
            as_text(value);
        }
    }
    return out;
}

void push(Column& col, const RowCells& row, const CellSlot& c) {
    switch (c.kind) {
        case CellKind::missing: col.push_missing(); break;
        case CellKind::number: col.push_number(c.number); break;
        case CellKind::boolean: col.push_bool(c.number != 0); break;
        case CellKind::text: col.push_text(row.text(c)); break;
    }
}

// Typed columns of rows, in order. With `header_first`, the first non-empty row names the
// columns instead of becoming data.
class SheetTable {
public:
    explicit SheetTable(bool header_first) : header_first_(header_first) {}

    void add(const RowCells& row) {
        if (row.cells.empty()) return;  // blank rows are skipped, as in delimited text
        if (header_first_ && !have_header_) {
            have_header_ = true;
            for (const auto& c : row.cells) names_.push_back(name_of(row, c));
            columns_.resize(names_.size());
            present_ = row.filled;
            return;
        }
        present_ += row.filled;
        while (columns_.size() < row.cells.size()) {
            columns_.emplace_back();
            for (std::size_t k = 0; k < rows_; ++k) columns_.back().push_missing();
            names_.emplace_back();
        }
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i < row.cells.size()) push(columns_[i], row, row.cells[i]);
            else columns_[i].push_missing();
        }
        ++rows_;
        check_cell_budget(columns_.size(), rows_, present_);
    }

    ExportTable finish() {
        if (!have_header_) throw ReadFailure("The first worksheet is empty.");
        ExportTable t;
        t.names = unique_column_names(std::move(names_));
        t.columns = std::move(columns_);
        return t;
    }

    std::size_t width() const { return columns_.size(); }
    std::size_t rows() const { return rows_; }
    std::size_t present() const { return present_; }
    std::vector<Column>& columns() { return columns_; }

private:
    bool header_first_;
    bool have_header_ = false;
    std::vector<std::string> names_;
    std::vector<Column> columns_;
    std::size_t rows_ = 0, present_ = 0;
};

// Feeds the rows the scanner meets to `table`. In a fragment the rows are top-level elements;
// in a whole worksheet they are the children of <sheetData>.
void scan_rows(XmlScanner& xml, bool fragment, const SharedStrings& shared, SharedCopies& copies,
               SheetTable& table) {
    RowCells row;
    bool in_data = fragment;
    std::size_t data_depth = 0, row_depth = 0, cell_depth = 0, value_depth = 0, skip_depth = 0;
    bool in_inline = false, have_value = false;
    std::string type_scratch, ref_scratch, value;
    std::string_view type, ref;
    std::size_t next_col = 0;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        const std::size_t depth = xml.depth();
        if (ev == XmlScanner::Event::start) {
            if (skip_depth) continue;
            std::string_view name = xml.name();
            if (!in_data) {
                if (depth == 2 && local_name_equals(name, "sheetdata")) {
                    in_data = true;
                    data_depth = depth;
                }
            } else if (!row_depth) {
                if (depth == data_depth + 1 && local_name_equals(name, "row")) {
                    row_depth = depth;
                    row.clear();
                    next_col = 0;
                }
            } else if (!cell_depth) {
                if (depth == row_depth + 1 && local_name_equals(name, "c")) {
                    cell_depth = depth;
                    type = xml.attribute_view("t", type_scratch);
                    ref = xml.attribute_view("r", ref_scratch);
                    value.clear();
                    have_value = in_inline = false;
                }
            } else if (depth == cell_depth + 1 && local_name_equals(name, "v")) {
                value_depth = depth;
                have_value = true;
                value.clear();
            } else if (depth == cell_depth + 1 && local_name_equals(name, "is")) {
                in_inline = true;
                have_value = true;
                value.clear();
            } else if (in_inline && local_name_equals(name, "t")) {
                value_depth = depth;
            } else if (in_inline && local_name_equals(name, "rph")) {
                skip_depth = depth;  // phonetic runs are not part of the text
            }
        } else if (ev == XmlScanner::Event::end) {
            const std::size_t closed = depth + 1;
            if (skip_depth) {
                if (closed == skip_depth) skip_depth = 0;
                continue;
            }
            if (closed == value_depth) {
                value_depth = 0;
            } else if (cell_depth && closed == cell_depth) {
                cell_depth = 0;
                long col = column_of(ref);
                std::size_t at = col >= 0 ? static_cast<std::size_t>(col) : next_col;
                next_col = at + 1;
                if (!have_value && type != "inlineStr") continue;
                CellSlot cell = typed_cell(type, value, in_inline, shared, copies, row);
                if (cell.kind == CellKind::missing) continue;
                check_cell_budget(std::max(at + 1, table.width()), table.rows() + 1, table.present() + 1);
                if (row.cells.size() <= at) row.cells.resize(at + 1);
                if (row.cells[at].kind == CellKind::missing) ++row.filled;
                row.cells[at] = cell;
            } else if (row_depth && closed == row_depth) {
                row_depth = 0;
                table.add(row);
            } else if (!fragment && in_data && closed == data_depth) {
                in_data = false;
                data_depth = 0;
            }
        } else if (value_depth && depth == value_depth && !skip_depth) {
            xml.append_text(value);
        }
    }
}

ExportTable read_in_one_pass(std::string_view xml_text, const SharedStrings& shared) {
    XmlScanner xml(xml_text, "The worksheet");
    SheetTable table(true);
    SharedCopies copies(xml_text.size(), shared);
    scan_rows(xml, false, shared, copies, table);
    return table.finish();
}

// The name a header cell gives its column: texts as they are, whole numbers without a fraction.
std::string name_of_cell(const Column& c, std::size_t row) {
    switch (c.kind(row)) {
        case CellKind::text: return std::string(c.text(row));
        case CellKind::number: return plain(c.number(row));
        case CellKind::boolean: return c.number(row) != 0 ? "True" : "False";
        case CellKind::missing: return {};
    }
    return {};
}

// Where the rows of <sheetData> begin and end, and the row tag with the document's prefix;
// false when the sheet is not laid out plainly enough to be cut.
bool find_rows(std::string_view xml, std::size_t& begin, std::size_t& end, std::string& row_tag) {
    std::size_t at = xml.find("sheetData");
    if (at == std::string_view::npos) return false;
    std::size_t lt = xml.rfind('<', at);
    if (lt == std::string_view::npos) return false;
    std::string_view prefix = xml.substr(lt + 1, at - lt - 1);  // "" or "x:"
    if (!prefix.empty() && prefix.back() != ':') return false;
    std::size_t gt = xml.find('>', at);
    if (gt == std::string_view::npos || xml[gt - 1] == '/') return false;
    std::string close = "</" + std::string(prefix) + "sheetData";
    std::size_t stop = xml.rfind(close);
    if (stop == std::string_view::npos || stop < gt) return false;
    begin = gt + 1;
    end = stop;
    row_tag = "<" + std::string(prefix) + "row";
    return true;
}

}  // namespace

ExportTable read_worksheet(std::string xml_text, const SharedStrings& shared, std::size_t min_piece_bytes) {
    const std::string_view xml = xml_text;
    min_piece_bytes = std::max<std::size_t>(min_piece_bytes, 1024);
    const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), kMaxPieces));
    std::size_t begin = 0, end = 0;
    std::string row_tag;
    if (threads < 2 || xml.size() < 2 * min_piece_bytes || !find_rows(xml, begin, end, row_tag))
        return read_in_one_pass(xml, shared);

    // Cut points: each piece starts at a row start tag.
    const std::size_t span = end - begin;
    const std::size_t pieces = std::min<std::size_t>(threads, std::max<std::size_t>(1, span / min_piece_bytes));
    const std::vector<std::size_t> cuts = row_cuts(xml, begin, end, row_tag, pieces);

    // The document around the rows must be well-formed on its own.
    if (!well_formed_around(xml, begin, end, "The worksheet")) return read_in_one_pass(xml, shared);

    const std::size_t n = cuts.size() - 1;
    std::vector<SheetTable> parts(n, SheetTable(false));
    std::vector<std::exception_ptr> errors(n);
    SharedCopies copies(xml.size(), shared);
    {
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < n; ++k) {
            workers.emplace_back([&, k] {
                try {
                    XmlScanner piece(xml.substr(cuts[k], cuts[k + 1] - cuts[k]), "The worksheet", true);
                    scan_rows(piece, true, shared, copies, parts[k]);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            });
        }
        for (auto& w : workers) w.join();
    }
    for (const auto& e : errors)
        if (e) return read_in_one_pass(xml, shared);
    // Every cell is copied into the pieces' columns: the text is no longer needed.
    std::string().swap(xml_text);

    // Join: the first row of all is the header.
    std::vector<std::string> names;
    std::size_t width = 0, rows = 0, present = 0;
    bool have_header = false;
    for (auto& part : parts) {
        if (!have_header && part.rows() > 0) {
            have_header = true;
            for (const Column& c : part.columns()) names.push_back(name_of_cell(c, 0));
            // Columns beyond the header row's last cell come from wider rows, as in one pass.
            while (!names.empty() && part.columns()[names.size() - 1].kind(0) == CellKind::missing)
                names.pop_back();
            for (Column& c : part.columns()) drop_first_row(c);
        }
        width = std::max(width, part.width());
        rows += part.rows();
        present += part.present();
    }
    if (!have_header) throw ReadFailure("The first worksheet is empty.");
    rows -= 1;
    width = std::max(width, names.size());
    check_cell_budget(width, rows, present);

    // Each piece's column is released as soon as it is copied, so the join needs little more
    // memory than the table itself.
    std::vector<std::size_t> part_rows;
    for (auto& part : parts) part_rows.push_back(part.columns().empty() ? 0 : part.columns().front().size());
    std::vector<Column> columns(width);
    for (std::size_t j = 0; j < width; ++j) {
        columns[j].kinds.reserve(rows);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (j < parts[k].width()) {
                append_column(columns[j], parts[k].columns()[j]);
                parts[k].columns()[j] = Column{};
            } else {
                for (std::size_t r = 0; r < part_rows[k]; ++r) columns[j].push_missing();
            }
        }
    }
    names.resize(width);
    ExportTable t;
    t.names = unique_column_names(std::move(names));
    t.columns = std::move(columns);
    return t;
}

}  // namespace hv::ingest
