// Worksheet rows: <row> elements of <sheetData> holding <c r=".." t=".."> cells with a <v> or
// an <is> (rich inline) text. One scan, as the part is inflated, turns rows into typed columns.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/format.hpp"
#include "core/parallel.hpp"
#include "core/number_text.hpp"
#include "core/short_decimal.hpp"
#include "ingest/read_ahead.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "ingest/text_decode.hpp"
#include "ingest/worksheet.hpp"
#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr unsigned kMaxThreads = 8;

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
    std::atomic<std::size_t> left_;  // shared by the threads that read pieces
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

// What a cell's type attribute (t="...") says its value is.
enum class ValueType { number, shared, inline_text, boolean, text };

ValueType value_type(std::string_view t) {
    if (t == "inlineStr") return ValueType::inline_text;
    if (t == "s") return ValueType::shared;
    if (t == "b") return ValueType::boolean;
    if (t == "str" || t == "e" || t == "d") return ValueType::text;
    return ValueType::number;  // "n", none, or one not known
}

// The finished value of a cell from its type and the text of its <v> or <is>.
// A cell's value read as a number where the scanner met it (in the document's own buffer,
// which lets short numbers be read several digits at a time).
struct ParsedValue {
    bool valid = false;  // the value was read as a number
    bool number = false;
    double v = NAN;
};

CellSlot typed_cell(ValueType type, std::string_view value, bool inline_text, const ParsedValue& parsed,
                    const SharedStrings& shared, SharedCopies& copies, RowCells& row) {
    const auto as_number = [&]() -> std::optional<double> {
        if (parsed.valid) return parsed.number ? std::optional<double>(parsed.v) : std::nullopt;
        return parse_decimal_trimmed(value);
    };
    CellSlot out;
    auto as_text = [&](std::string_view t) {
        if (t.empty()) return;
        out.kind = CellKind::text;
        out.offset = static_cast<std::uint32_t>(row.pool.size());
        out.size = static_cast<std::uint32_t>(t.size());
        row.pool.append(t);
    };
    if (type == ValueType::inline_text || inline_text) {
        as_text(value);
    } else if (type == ValueType::shared) {
        auto idx = as_number();
        if (!idx || *idx < 0 || *idx >= static_cast<double>(shared.spans.size()) || *idx != std::floor(*idx))
            throw ReadFailure("A worksheet cell refers to a shared string that does not exist.");
        const std::string_view text = shared.at(static_cast<std::size_t>(*idx));
        copies.spend(text.size());
        as_text(text);
    } else if (type == ValueType::boolean) {
        if (value.empty()) return out;
        out.kind = CellKind::boolean;
        out.number = (value == "1" || value == "true") ? 1.0 : 0.0;
    } else if (type == ValueType::text) {
        as_text(value);
    } else if (!value.empty()) {
        auto num = as_number();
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
        case CellKind::number:
            if (col.numbers.size() == col.kinds.size() && col.text_start.empty()) {
                // A column of numbers so far: what push_number does, without its checks.
                col.kinds.push_back(CellKind::number);
                col.numbers.push_back(c.number);
            } else {
                col.push_number(c.number);
            }
            break;
        case CellKind::boolean: col.push_bool(c.number != 0); break;
        case CellKind::text: col.push_text(row.text(c)); break;
    }
}

// Data rows read before the columns are given room for the rest of the document.
constexpr std::size_t kRowsJudged = 64;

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
        const std::size_t cells = row.cells.size();
        for (std::size_t i = 0; i < cells; ++i) push(columns_[i], row, row.cells[i]);
        for (std::size_t i = cells; i < columns_.size(); ++i) columns_[i].push_missing();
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

    // Whether the columns are due to be given room for more rows (see expect_rows).
    bool room_due() const { return rows_ == judge_at_; }

    // Gives the columns room for the rows the document seems to hold, judged from the `used`
    // bytes of its `total` that the rows so far took, so that they do not grow by doubling
    // (copying and touching about twice the memory): at most 16 times the rows so far, and
    // judged again when those are used up, so that a document whose first rows are not like
    // the rest never has room made far beyond the rows it holds.
    void expect_rows(std::size_t used, std::size_t total) {
        judge_at_ = 0;
        if (used == 0 || used >= total || columns_.empty()) return;
        const double left = static_cast<double>(total - used);
        const double more = static_cast<double>(rows_) * left / static_cast<double>(used) * (17.0 / 16.0);
        const std::size_t rows = rows_ + std::max<std::size_t>(
            1, static_cast<std::size_t>(std::min(more, 15.0 * static_cast<double>(rows_))));
        judge_at_ = rows;
        for (Column& c : columns_) {
            c.kinds.reserve(rows);
            if (!c.numbers.empty()) c.numbers.reserve(rows);
            if (!c.text_start.empty()) {
                c.text_start.reserve(rows);
                c.text_size.reserve(rows);
            }
        }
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
    std::size_t judge_at_ = kRowsJudged;  // the row count at which room is judged (0: never)
};

// The type (t) and column (from r) of a cell's start tag; the first attribute of each local
// name counts.
struct CellAttributes {
    ValueType type = ValueType::number;
    long col = -1;
    bool have_type = false, have_ref = false;

    void see(const XmlAttribute& a, std::string& scratch) {
        const std::string_view n = a.name;
        if (n.empty() || (n.size() > 1 && n[n.size() - 2] != ':')) return;
        const char local = n.back();
        if ((local != 't' || have_type) && (local != 'r' || have_ref)) return;
        std::string_view value = a.raw_value;
        if (!a.plain) {
            scratch.clear();
            decode_xml_text(value, scratch);
            value = scratch;
        }
        if (local == 't') {
            have_type = true;
            type = value_type(value);
        } else {
            have_ref = true;
            col = column_of(value);
            if (a.plain) ref = a.raw_value;
        }
    }
    std::string_view ref;  // the reference as written, when it needs no decoding
};

// The cells of the row being read, as their end tags are met.
struct RowState {
    RowCells row;
    std::size_t next_col = 0;       // the column of a cell without a reference
    std::size_t budget_width = 0;  // the widest table the cell budget has allowed in this row

    void start() {
        row.clear();
        next_col = budget_width = 0;
    }
};

// Puts a cell that is not missing into column `at` of the row.
inline void put_slot(std::size_t at, const CellSlot& cell, const SheetTable& table, RowState& state) {
    // The table's rows and cells stay as they are until the row ends, so a width the budget
    // has allowed in this row is allowed again.
    const std::size_t width = std::max(at + 1, table.width());
    if (width > state.budget_width) {
        check_cell_budget(width, table.rows() + 1, table.present() + 1);
        state.budget_width = width;
    }
    RowCells& row = state.row;
    if (row.cells.size() == at) {  // the usual case: cells in order, one after another
        row.cells.push_back(cell);
        ++row.filled;
        return;
    }
    if (row.cells.size() < at) row.cells.resize(at + 1);
    if (row.cells[at].kind == CellKind::missing) ++row.filled;
    row.cells[at] = cell;
}

// Puts a finished cell, of the type and column its start tag gave, into the row: `value` is
// the text of its <v> (or <is>), `have_value` whether it had either, `inline_text` whether it
// had an <is>.
void place_cell(const CellAttributes& attrs, std::string_view value, bool have_value, bool inline_text,
                const ParsedValue& parsed, const SharedStrings& shared, SharedCopies& copies,
                const SheetTable& table, RowState& state) {
    const std::size_t at = attrs.col >= 0 ? static_cast<std::size_t>(attrs.col) : state.next_col;
    state.next_col = at + 1;
    if (!have_value && attrs.type != ValueType::inline_text) return;
    const CellSlot cell = typed_cell(attrs.type, value, inline_text, parsed, shared, copies, state.row);
    if (cell.kind != CellKind::missing) put_slot(at, cell, table, state);
}

struct LetterOrDigitTable {
    bool yes[256] = {};
    constexpr LetterOrDigitTable() {
        for (int c = '0'; c <= '9'; ++c) yes[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) yes[c] = yes[c - 'A' + 'a'] = true;
    }
};
constexpr LetterOrDigitTable kLetterOrDigit;

bool is_letter_or_digit(char c) { return kLetterOrDigit.yes[static_cast<unsigned char>(c)]; }

// The end of the run of ASCII letters and digits from `p` on (a cell reference).
const char* letters_and_digits(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));  // letters of either case
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        const unsigned run = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
        if (run != 0xFFFF) return p + std::countr_one(run);
        p += 16;
    }
#endif
    while (p < end && is_letter_or_digit(*p)) ++p;
    return p;
}

// parse_decimal_trimmed, with its common case, a short plain decimal, read inline.
inline bool read_number(std::string_view value, const char* readable_end, double& out) {
    if (readable_end - value.data() >= 32 && read_short_decimal(value.data(), value.size(), out)) return true;
    return parse_decimal_trimmed(value, readable_end, out);
}

// The bytes of a cell of one <v> around its reference and its value, such as `<c r="`, `"
// s="1"><v>` and `</v></c>`. A cell written with the same bytes, a reference of letters and
// digits and a value without references is the same markup with another reference and value,
// so only those two need reading.
struct CellShape {
    xml_bytes::ShortBytes<16> head, middle, tail;
    ValueType type = ValueType::number;
};

// The cells of a row written plainly, read straight from the scanner's text as the events
// would give them: <c ..> (or <c ../>) holding one <v> of character data or one <is> of one
// <t>, nothing else, and white space between cells. Stops before anything else (a formula,
// rich text, a comment, a cell cut by the end of the buffer), which the events then carry.
class PlainCells {
public:
    PlainCells(const SharedStrings& shared, SharedCopies& copies) : shared_(shared), copies_(copies) {}

    void take(XmlScanner& xml, const SheetTable& table, RowState& state) {
        const std::string_view t = xml.unread();
        PlainXml in(t);
        const char* const end = t.data() + t.size();
        const char* taken = t.data();
        while (true) {
            in.skip_spaces();
            if (const char* next = shaped_cell(in.at(), end, xml.text_end(), table, state)) {
                in = PlainXml(std::string_view(next, static_cast<std::size_t>(end - next)));
            } else if (!one_cell(in, xml.text_end(), table, state)) {
                break;
            }
            taken = in.at();
        }
        xml.skip_read(static_cast<std::size_t>(taken - t.data()));
    }

private:
    static constexpr std::size_t kShapes = 4;

    // Reads and places the cell at `p` when it has one of the shapes seen before; the end of
    // the cell, or null (nothing placed).
    const char* shaped_cell(const char* p, const char* end, const char* readable_end, const SheetTable& table,
                            RowState& state) {
        for (std::size_t k = 0, i = last_; k < shapes_; ++k, i = i + 1 == shapes_ ? 0 : i + 1) {
            const CellShape& shape = shape_[i];
            if (!shape.head.begins(p, end)) continue;
            const char* ref = p + shape.head.size();
            const char* q = letters_and_digits(ref, end);
            if (q == ref || !shape.middle.begins(q, end)) continue;
            const std::string_view reference(ref, static_cast<std::size_t>(q - ref));
            const char* v = q + shape.middle.size();
            bool special = false;
            q = xml_bytes::find_stop(v, end, '<', special);
            if (special || !shape.tail.begins(q, end)) continue;
            CellAttributes attrs;
            attrs.type = shape.type;
            attrs.col = column_of(reference);
            const std::string_view value(v, static_cast<std::size_t>(q - v));
            ParsedValue parsed;
            if (attrs.type == ValueType::number || attrs.type == ValueType::shared) {
                parsed.valid = true;
                parsed.number = read_number(value, readable_end, parsed.v);
            }
            if (attrs.type == ValueType::number && parsed.number && !value.empty() && !std::isnan(parsed.v)) {
                // What typed_cell makes of it: a number cell.
                const std::size_t at = attrs.col >= 0 ? static_cast<std::size_t>(attrs.col) : state.next_col;
                state.next_col = at + 1;
                CellSlot cell;
                cell.kind = CellKind::number;
                cell.number = parsed.v;
                put_slot(at, cell, table, state);
            } else {
                place_cell(attrs, value, true, false, parsed, shared_, copies_, table, state);
            }
            last_ = i;
            return q + shape.tail.size();
        }
        return nullptr;
    }

    // Keeps the shape of a cell of one plain <v> read from [start, end) with the value `value`.
    void keep_shape(const char* start, const char* end, const CellAttributes& attrs, std::string_view value) {
        if (attrs.ref.empty()) return;
        for (char c : attrs.ref)
            if (!is_letter_or_digit(c)) return;
        const char* ref = attrs.ref.data();
        if (ref < start || ref + attrs.ref.size() > value.data()) return;
        CellShape shape;
        shape.type = attrs.type;
        if (!shape.head.assign(start, ref) || !shape.middle.assign(ref + attrs.ref.size(), value.data()) ||
            !shape.tail.assign(value.data() + value.size(), end))
            return;  // too long to compare quickly
        if (shapes_ < kShapes) {
            shape_[shapes_++] = shape;
        } else {
            shape_[next_] = shape;
            next_ = (next_ + 1) % kShapes;
        }
    }

    // Reads and places the cell at the cursor and moves past it; false (nothing placed, the
    // cursor where it was) when it is not written plainly.
    bool one_cell(PlainXml& in, const char* readable_end, const SheetTable& table, RowState& state) {
        PlainXml x = in;
        std::string_view name;
        bool closed = false;
        CellAttributes attrs;
        if (!x.start_tag(name, closed, [&](const XmlAttribute& a) { attrs.see(a, scratch_); }) ||
            !local_name_equals(name, "c"))
            return false;
        std::string_view value;
        ParsedValue parsed;
        bool have_value = false, inline_text = false, shaped = false;
        if (!closed) {
            x.skip_spaces();
            if (!x.end_tag(name)) {
                std::string_view child, raw;
                bool child_closed = false, plain = false;
                if (!x.start_tag(child, child_closed) || child_closed) return false;
                if (local_name_equals(child, "v")) {
                    if (!x.text_and_end_tag(child, raw, plain)) return false;
                    if (plain) {
                        value = raw;
                        shaped = true;
                        if (attrs.type == ValueType::number || attrs.type == ValueType::shared) {
                            parsed.valid = true;
                            parsed.number = parse_decimal_trimmed(raw, readable_end, parsed.v);
                        }
                    } else {
                        text_.clear();
                        decode_xml_text(raw, text_);
                        value = text_;
                    }
                } else if (local_name_equals(child, "is")) {
                    std::string_view run;
                    bool run_closed = false;
                    x.skip_spaces();
                    if (!x.start_tag(run, run_closed) || run_closed || !local_name_equals(run, "t") ||
                        !x.text_and_end_tag(run, raw, plain))
                        return false;
                    x.skip_spaces();
                    if (!x.end_tag(child)) return false;
                    text_.clear();
                    decode_xml_text(raw, text_);
                    value = text_;
                    inline_text = true;
                } else {
                    return false;
                }
                have_value = true;
                x.skip_spaces();
                if (!x.end_tag(name)) return false;
            }
        }
        place_cell(attrs, value, have_value, inline_text, parsed, shared_, copies_, table, state);
        if (shaped) keep_shape(in.at(), x.at(), attrs, value);
        in = x;
        return true;
    }

    const SharedStrings& shared_;
    SharedCopies& copies_;
    std::string scratch_, text_;
    CellShape shape_[kShapes];
    std::size_t shapes_ = 0, next_ = 0, last_ = 0;
};

// Feeds the rows the scanner meets to `table`. In a fragment the rows are top-level elements;
// in a whole worksheet they are the children of <sheetData>. With `plain_cells`, cells written
// plainly are read straight from the bytes; without, every cell goes through the events (the
// same table, more slowly).
void scan_rows(XmlScanner& xml, bool fragment, const SharedStrings& shared, SharedCopies& copies,
               SheetTable& table, bool plain_cells, std::size_t document_bytes = 0) {
    RowState state;
    RowCells& row = state.row;
    PlainCells plain_reader(shared, copies);
    bool in_data = fragment;
    std::size_t data_depth = 0, row_depth = 0, cell_depth = 0, value_depth = 0, skip_depth = 0;
    bool in_inline = false, have_value = false;
    // The cell's type and column are taken from its start tag: the tag's text may be gone by
    // the time the cell ends.
    std::string scratch, value;
    std::string_view raw;
    bool plain = true;
    ParsedValue parsed;
    CellAttributes attrs;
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
                    state.start();
                }
            } else if (!cell_depth) {
                if (depth == row_depth + 1 && local_name_equals(name, "c")) {
                    cell_depth = depth;
                    attrs = {};
                    for (const XmlAttribute& a : xml.attributes()) attrs.see(a, scratch);
                    parsed = {};
                    value.clear();
                    have_value = in_inline = false;
                }
            } else if (depth == cell_depth + 1 && local_name_equals(name, "v")) {
                value_depth = depth;
                have_value = true;
                value.clear();
                parsed = {};
                if (xml.text_element(raw, plain)) {
                    if (!plain) {
                        decode_xml_text(raw, value);
                    } else {
                        value.assign(raw);
                        if (attrs.type == ValueType::number || attrs.type == ValueType::shared) {
                            parsed.valid = true;
                            parsed.number = parse_decimal_trimmed(raw, xml.text_end(), parsed.v);
                        }
                    }
                    value_depth = 0;
                }
            } else if (depth == cell_depth + 1 && local_name_equals(name, "is")) {
                in_inline = true;
                have_value = true;
                value.clear();
                parsed = {};
            } else if (in_inline && local_name_equals(name, "t")) {
                value_depth = depth;
                if (xml.text_element(raw, plain)) {
                    decode_xml_text(raw, value);
                    value_depth = 0;
                }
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
                place_cell(attrs, value, have_value, in_inline, parsed, shared, copies, table, state);
            } else if (row_depth && closed == row_depth) {
                row_depth = 0;
                table.add(row);
                if (document_bytes && table.room_due()) table.expect_rows(xml.position(), document_bytes);
            } else if (!fragment && in_data && closed == data_depth) {
                in_data = false;
                data_depth = 0;
            }
        } else if (value_depth && depth == value_depth && !skip_depth) {
            xml.append_text(value);
        }
        if (plain_cells && row_depth && !cell_depth && !skip_depth && xml.depth() == row_depth)
            plain_reader.take(xml, table, state);
    }
}

ExportTable read_in_one_pass(std::string_view xml_text, const SharedStrings& shared, bool plain_cells) {
    XmlScanner xml(xml_text, "The worksheet");
    SheetTable table(true);
    SharedCopies copies(xml_text.size(), shared);
    scan_rows(xml, false, shared, copies, table, plain_cells, xml_text.size());
    return table.finish();
}

// Raised when the part is not plain UTF-8 and must be decoded whole.
struct NotPlainUtf8 {};

// The part's bytes passed on while they are valid UTF-8 (a leading byte-order mark dropped);
// NotPlainUtf8 as soon as they are not, or when the part's start shows UTF-16.
class PlainUtf8 final : public XmlSource {
public:
    explicit PlainUtf8(XmlSource& raw) : raw_(raw) {}

    // Reads and judges the part's start; true when it began with a UTF-8 byte-order mark.
    bool start() {
        // As many bytes as tell UTF-16 without a byte-order mark.
        head_.resize(4096);
        std::size_t got = 0;
        while (got < head_.size()) {
            const std::size_t n = from_raw(head_.data() + got, head_.size() - got);
            if (n == 0) break;
            got += n;
        }
        head_.resize(got);
        const std::string_view h = head_;
        const bool zero_beside_lt = h.size() >= 2 && ((h[0] == '<' && h[1] == '\0') || (h[0] == '\0' && h[1] == '<'));
        if (zero_beside_lt || detect_utf16(h) != Utf16::none) throw NotPlainUtf8{};
        const bool bom = h.starts_with("\xEF\xBB\xBF");
        if (bom) head_.erase(0, 3);
        started_ = true;
        return bom;
    }

    std::size_t read(char* dst, std::size_t n) override {
        if (!started_) start();
        std::size_t got = 0;
        if (head_at_ < head_.size()) {
            got = std::min(n, head_.size() - head_at_);
            std::memcpy(dst, head_.data() + head_at_, got);
            head_at_ += got;
        } else {
            got = from_raw(dst, n);
        }
        check(std::string_view(dst, got));
        return got;
    }

    // Whether the part itself failed (damage, a bound): then there is nothing left to read.
    bool broken() const { return broken_; }

private:
    std::size_t from_raw(char* dst, std::size_t n) {
        try {
            return raw_.read(dst, n);
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    // Checks the next bytes; a sequence cut by the end of a read is completed by the next one.
    void check(std::string_view bytes) {
        if (bytes.empty()) {
            if (!carry_.empty()) throw NotPlainUtf8{};
            return;
        }
        std::size_t from = 0;
        if (!carry_.empty()) {
            const std::size_t had = carry_.size();
            carry_.append(bytes.substr(0, 4));
            const std::size_t valid = utf8_valid_prefix(carry_);
            if (valid <= had) {
                if (carry_.size() >= 4) throw NotPlainUtf8{};
                return;  // still cut short: more bytes to come
            }
            from = valid - had;
            carry_.clear();
        }
        const std::string_view rest = bytes.substr(from);
        const std::size_t valid = utf8_valid_prefix(rest);
        if (valid == rest.size()) return;
        if (rest.size() - valid >= 4) throw NotPlainUtf8{};
        carry_.assign(rest.substr(valid));
    }

    XmlSource& raw_;
    std::string head_;
    std::size_t head_at_ = 0;
    bool started_ = false;
    bool broken_ = false;
    std::string carry_;
};

// Reads the rest of a part, so that its damage or a bound it breaks comes to light.
void drain(PlainUtf8& part) {
    if (part.broken()) return;
    std::unique_ptr<char[]> sink(new char[1 << 16]);
    while (part.read(sink.get(), 1 << 16) != 0) {
    }
}

// The one authoritative reading: every row in one scan as the part is inflated.
ExportTable read_streamed(PlainUtf8& text, std::size_t part_bytes, const SharedStrings& shared, std::size_t chunk_bytes,
                          bool plain_cells) {
    try {
        const bool bom = text.start();
        // Never a chunk much larger than the part, however large the option.
        const std::size_t chunk = std::min({chunk_bytes, part_bytes + 64, std::size_t{64} << 20});
        XmlScanner xml(text, "The worksheet", chunk);
        SheetTable table(true);
        SharedCopies copies(bom && part_bytes >= 3 ? part_bytes - 3 : part_bytes, shared);
        scan_rows(xml, false, shared, copies, table, plain_cells, part_bytes);
        return table.finish();
    } catch (const ReadFailure&) {
        drain(text);
        throw;
    }
}

// Pieces of rows, each a run of whole <row> elements, scanned as fragments on worker threads
// into tables of their own, in the order they were cut.
class PieceReaders {
public:
    PieceReaders(unsigned threads, const SharedStrings& shared, SharedCopies& copies, bool plain_cells)
        : shared_(shared), copies_(copies), plain_cells_(plain_cells) {
        max_waiting_ = 2 * threads;
        for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
    }
    ~PieceReaders() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        has_work_.notify_all();
        for (auto& w : workers_) w.join();
    }

    // Hands a piece to the workers. While too many pieces are in hand, the read ones at the
    // front go to `take` first (or are waited for), so memory stays bounded. False when a
    // piece could not be read.
    template <class Take>
    bool submit(std::string piece, Take take) {
        if (!take_done(max_waiting_ - 1, take)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        parts_.push_back({SheetTable(false), false});
        waiting_.push_back({std::move(piece), &parts_.back()});
        has_work_.notify_one();
        return true;
    }

    // Gives the read pieces at the front, in order, to `take`, waiting for more until at most
    // `keep` pieces are left in hand; false when a piece could not be read.
    template <class Take>
    bool take_done(std::size_t keep, Take take) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!failed_ && !parts_.empty()) {
            if (!parts_.front().done) {
                if (parts_.size() <= keep) break;
                done_.wait(lock, [&] { return failed_ || parts_.front().done; });
                continue;
            }
            SheetTable table = std::move(parts_.front().table);
            parts_.pop_front();
            lock.unlock();
            take(table);
            lock.lock();
        }
        return !failed_;
    }

private:
    struct Part {
        SheetTable table;
        bool done;
    };
    struct Job {
        std::string text;
        Part* part;
    };

    void work() {
        while (true) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                has_work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                job = std::move(waiting_.front());
                waiting_.pop_front();
            }
            if (!failed_) {
                try {
                    XmlScanner piece(job.text, "The worksheet", true);
                    scan_rows(piece, true, shared_, copies_, job.part->table, plain_cells_);
                } catch (...) {
                    failed_ = true;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job.part->done = true;
            }
            done_.notify_all();
        }
    }

    const SharedStrings& shared_;
    SharedCopies& copies_;
    bool plain_cells_;
    std::mutex mutex_;
    std::condition_variable has_work_, done_;
    std::deque<Job> waiting_;
    std::deque<Part> parts_;  // in order; the front taken when done, so workers' references hold
    std::size_t max_waiting_ = 0;
    bool closing_ = false;
    std::atomic<bool> failed_{false};
    std::vector<std::thread> workers_;
};

// Reads up to `n` more bytes of the part onto `buf`; false at its end.
bool read_more(PlainUtf8& text, std::string& buf, std::size_t n) {
    const std::size_t old = buf.size();
    buf.resize(old + n);
    std::size_t got = 0;
    while (got < n) {
        const std::size_t k = text.read(buf.data() + old + got, n - got);
        if (k == 0) break;
        got += k;
    }
    buf.resize(old + got);
    return got > 0;
}

// The start of the last row start tag in `buf` after its first byte, or 0.
std::size_t last_row_start(std::string_view buf, std::string_view row_tag) {
    std::size_t at = buf.size();
    while (at > 0) {
        at = buf.rfind(row_tag, at - 1);
        if (at == std::string_view::npos || at == 0) return 0;
        const std::size_t after = at + row_tag.size();
        if (after < buf.size()) {
            const char c = buf[after];
            if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') return at;
        }
    }
    return 0;
}

// The name of a header cell's column: texts as they are, whole numbers without a fraction.
std::string name_of_cell(const Column& c, std::size_t row) {
    switch (c.kind(row)) {
        case CellKind::text: return std::string(c.text(row));
        case CellKind::number: return plain(c.number(row));
        case CellKind::boolean: return c.number(row) != 0 ? "True" : "False";
        case CellKind::missing: return {};
    }
    return {};
}

// Removes the per-row text or number slots of a column that holds no such cell once its
// header cell has gone to the names, as one pass never makes them (they would cost bytes in
// every row of the joined column).
void drop_unused_slots(Column& c) {
    bool texts = false, numbers = false;
    for (CellKind k : c.kinds) {
        texts |= k == CellKind::text;
        numbers |= k == CellKind::number || k == CellKind::boolean;
    }
    if (!texts) {
        c.text_start.clear();
        c.text_size.clear();
        c.text_pool.clear();
    }
    if (!numbers) c.numbers.clear();
}

// The pieces' tables joined in order as they come, each released once copied, the first row
// of all being the header.
class Joiner {
public:
    void add(SheetTable& part) {
        if (!have_header_ && part.rows() > 0) {
            have_header_ = true;
            for (const Column& c : part.columns()) names_.push_back(name_of_cell(c, 0));
            // Columns beyond the header row's last cell come from wider rows, as in one pass.
            while (!names_.empty() && part.columns()[names_.size() - 1].kind(0) == CellKind::missing)
                names_.pop_back();
            for (Column& c : part.columns()) {
                drop_first_row(c);
                drop_unused_slots(c);
            }
        }
        const std::size_t part_rows = part.columns().empty() ? 0 : part.columns().front().size();
        present_ += part.present();
        const std::size_t width = std::max(columns_.size(), part.width());
        check_cell_budget(std::max(width, names_.size()), rows_ + part_rows, present_);
        while (columns_.size() < width) {
            columns_.emplace_back();
            for (std::size_t r = 0; r < rows_; ++r) columns_.back().push_missing();
        }
        for (std::size_t j = 0; j < width; ++j) {
            if (j < part.width()) {
                append_column(columns_[j], part.columns()[j]);
                part.columns()[j] = Column{};
            } else {
                for (std::size_t r = 0; r < part_rows; ++r) columns_[j].push_missing();
            }
        }
        rows_ += part_rows;
    }

    ExportTable finish() {
        if (!have_header_) throw ReadFailure("The first worksheet is empty.");
        const std::size_t width = std::max(columns_.size(), names_.size());
        check_cell_budget(width, rows_, present_);
        while (columns_.size() < width) {
            columns_.emplace_back();
            for (std::size_t r = 0; r < rows_; ++r) columns_.back().push_missing();
        }
        names_.resize(width);
        ExportTable t;
        t.names = unique_column_names(std::move(names_));
        t.columns = std::move(columns_);
        return t;
    }

private:
    std::vector<std::string> names_;
    std::vector<Column> columns_;
    std::size_t rows_ = 0, present_ = 0;
    bool have_header_ = false;
};

// The sheet read in pieces on `threads` threads while it is inflated: the rows of <sheetData>
// are cut at row start tags into pieces of about `piece_bytes`, and the document around them
// is checked on its own. Nothing when the sheet is not laid out plainly enough, or any piece
// or the document around fails: then only the one-pass reading has the answer. Damage of the
// part itself is thrown.
std::optional<ExportTable> read_in_pieces(PlainUtf8& text, std::size_t part_bytes, const SharedStrings& shared,
                                          std::size_t piece_bytes, unsigned threads, bool plain_cells) {
    constexpr std::size_t kMaxOutside = std::size_t{16} << 20;  // the document around the rows
    const bool bom = text.start();
    std::string buf;
    // The head: everything up to the end of the <sheetData> start tag.
    std::string prefix;
    std::size_t begin = 0;
    while (true) {
        const std::size_t at = buf.find("sheetData");
        if (at != std::string::npos) {
            const std::size_t lt = buf.rfind('<', at);
            if (lt == std::string::npos) return std::nullopt;
            prefix = buf.substr(lt + 1, at - lt - 1);  // "" or "x:"
            if (!prefix.empty() && prefix.back() != ':') return std::nullopt;
            const std::size_t gt = buf.find('>', at);
            if (gt != std::string::npos) {
                if (buf[gt - 1] == '/') return std::nullopt;
                begin = gt + 1;
                break;
            }
        }
        if (buf.size() > kMaxOutside || !read_more(text, buf, piece_bytes)) return std::nullopt;
    }
    std::string outside = buf.substr(0, begin);
    buf.erase(0, begin);
    const std::string row_tag = "<" + prefix + "row";
    const std::string close = "</" + prefix + "sheetData";

    SharedCopies copies(bom && part_bytes >= 3 ? part_bytes - 3 : part_bytes, shared);
    PieceReaders readers(threads, shared, copies, plain_cells);
    Joiner joined;
    bool join_failed = false;
    const auto take = [&](SheetTable& part) {
        if (join_failed) return;
        try {
            joined.add(part);
        } catch (const ReadFailure&) {
            join_failed = true;  // the one pass words it
        }
    };
    std::size_t searched = 0;  // the close tag does not begin before this offset of `buf`
    while (true) {
        const std::size_t stop = buf.find(close, searched);
        if (stop != std::string::npos) {
            if (!readers.submit(buf.substr(0, stop), take)) return std::nullopt;
            outside.append(buf, stop);
            break;
        }
        searched = buf.size() >= close.size() ? buf.size() - close.size() + 1 : 0;
        if (buf.size() >= piece_bytes) {
            if (const std::size_t cut = last_row_start(buf, row_tag); cut > 0) {
                if (!readers.submit(buf.substr(0, cut), take)) return std::nullopt;
                buf.erase(0, cut);
                searched -= std::min(searched, cut);
            }
        }
        if (join_failed || !read_more(text, buf, piece_bytes)) return std::nullopt;
    }
    // The document after the rows, read to the part's end.
    std::string rest;
    while (read_more(text, rest, 1 << 16))
        if (outside.size() + rest.size() > kMaxOutside) return std::nullopt;
    outside += rest;
    if (!readers.take_done(0, take) || join_failed) return std::nullopt;
    if (!well_formed_around(outside, outside.size(), outside.size(), "The worksheet")) return std::nullopt;
    try {
        return joined.finish();
    } catch (const ReadFailure&) {
        return std::nullopt;  // the one pass words it
    }
}

}  // namespace

ExportTable read_worksheet(const WorksheetPart& part, const SharedStrings& shared, std::size_t chunk_bytes,
                           unsigned threads, bool plain_cells) {
    try {
        // The one pass inflates the part on a thread of its own while it scans the rows
        // whenever a second processor may be used.
        bool inflate_ahead = threads >= 2;
        if (threads == 0) {
            // The part is inflated on one thread whatever the rest; with only one other
            // processor, cutting, copying and joining the pieces costs more than inflating
            // on it while one pass reads.
            const unsigned processors = core::available_processors();
            threads = processors >= 3 ? std::min(processors, kMaxThreads) : 1;
            inflate_ahead = processors >= 2;
        }
        chunk_bytes = std::max<std::size_t>(chunk_bytes, 64);
        const bool large = part.bytes >= 2 * chunk_bytes;
        if (threads >= 2 && large) {
            const auto raw = part.open();
            PlainUtf8 text(*raw);
            if (auto t = read_in_pieces(text, part.bytes, shared, chunk_bytes, threads, plain_cells)) return std::move(*t);
        }
        const auto raw = part.open();
        std::optional<ReadAhead> ahead;
        if (inflate_ahead && large) ahead.emplace(*raw, std::min<std::size_t>(chunk_bytes, 1 << 20));
        PlainUtf8 text(ahead ? static_cast<XmlSource&>(*ahead) : *raw);
        return read_streamed(text, part.bytes, shared, chunk_bytes, plain_cells);
    } catch (const NotPlainUtf8&) {
        const std::string whole = part.whole_text();
        return read_in_one_pass(whole, shared, plain_cells);
    }
}

}  // namespace hv::ingest
