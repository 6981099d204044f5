// The Office 2003 XML workbook that trading platforms write as their "XML" export, read in one
// streaming pass. Names are compared by local name, so ss:Row, Row and a row in a default
// namespace all count; every cell is delivered as text.
//
// Rows are taken in document order of their start tags. A row nested in another row is
// complete only when the outer one closes, so rows wait in a queue until every row before
// them is complete; without nesting each row goes to the columns as soon as it closes.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/reader_parts.hpp"
#include "core/readers.hpp"
#include "core/text_decode.hpp"
#include "core/xml_scanner.hpp"

namespace hv::core {
namespace {

struct RowBuffer {
    struct Cell {
        std::uint32_t offset = 0, size = 0;
        bool present = false;
    };
    std::string pool;
    std::vector<Cell> cells;
    std::size_t filled = 0;  // cell elements read from the file, not padding
    std::size_t depth = 0;
    bool closed = false;
    // The cell being read: its depth, and the first Data child's text while it is collected.
    std::size_t cell_depth = 0;  // 0: no open cell
    std::size_t data_depth = 0;  // 0: no Data child met yet
    bool collecting = false;
    bool data_seen = false;
    std::string value;

    void reset(std::size_t d) {
        pool.clear();
        cells.clear();
        filled = 0;
        depth = d;
        closed = false;
        cell_depth = data_depth = 0;
        collecting = data_seen = false;
    }
    void put_missing() { cells.push_back({}); }
    void put(std::string_view v) {
        cells.push_back({static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(v.size()), true});
        pool.append(v);
    }
    std::string_view text(const Cell& c) const { return std::string_view(pool).substr(c.offset, c.size); }
};

// The 1-based Index of a cell (the last index attribute counts), if it is a whole number.
std::optional<long long> cell_index(const XmlScanner& xml, std::string& scratch) {
    std::optional<std::string_view> raw;
    for (const auto& a : xml.attributes())
        if (local_name_equals(a.name, "index")) raw = a.raw_value;
    if (!raw) return std::nullopt;
    scratch.clear();
    decode_xml_text(*raw, scratch);
    std::string_view s = scratch;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 15) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// Columns built from complete rows: the first row is the header, the rest are data.
class Sink {
public:
    void add(const RowBuffer& row) {
        ++rows_seen_;
        if (!have_header_) {
            have_header_ = true;
            for (const auto& c : row.cells) {
                header_.emplace_back(c.present ? std::string(row.text(c)) : std::string());
                header_present_.push_back(c.present);
            }
            header_cells_ = row.filled;
            return;
        }
        present_ += row.filled;
        const std::size_t width = std::max(columns_.size(), row.cells.size());
        check_cell_budget(std::max(width, header_.size()), data_rows_ + 1, present_ + header_cells_);
        while (columns_.size() < row.cells.size()) {
            columns_.emplace_back();
            for (std::size_t k = 0; k < data_rows_; ++k) columns_.back().push_missing();
        }
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i < row.cells.size() && row.cells[i].present) columns_[i].push_text(row.text(row.cells[i]));
            else columns_[i].push_missing();
        }
        ++data_rows_;
    }

    std::size_t rows_seen() const { return rows_seen_; }

    ExportTable finish() {
        const std::size_t width = std::max(header_.size(), columns_.size());
        if (width == 0) throw ReadFailure("The XML contained no data rows.");
        columns_.resize(width);
        for (auto& c : columns_)
            while (c.size() < data_rows_) c.push_missing();
        ExportTable t;
        t.names.resize(width);
        for (std::size_t i = 0; i < width; ++i) {
            bool named = i < header_.size() && header_present_[i];
            t.names[i] = named ? header_[i] : "col" + std::to_string(i);
        }
        t.columns = std::move(columns_);
        return t;
    }

private:
    bool have_header_ = false;
    std::vector<std::string> header_;
    std::vector<bool> header_present_;
    std::vector<Column> columns_;
    std::size_t data_rows_ = 0, rows_seen_ = 0, present_ = 0, header_cells_ = 0;
};

class RowReader {
public:
    explicit RowReader(Sink& sink) : sink_(&sink) {}

    void row_start(std::size_t depth) {
        RowBuffer* r;
        if (!spare_.empty()) {
            queue_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            queue_.emplace_back();
        }
        r = &queue_.back();
        r->reset(depth);
        open_.push_back(r);
    }

    bool in_row() const { return !open_.empty(); }
    RowBuffer& top() { return *open_.back(); }

    void row_end() {
        open_.back()->closed = true;
        open_.pop_back();
        while (!queue_.empty() && queue_.front().closed) {
            sink_->add(queue_.front());
            spare_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }

private:
    Sink* sink_;
    std::deque<RowBuffer> queue_;
    std::vector<RowBuffer*> open_;
    std::vector<RowBuffer> spare_;
};

}  // namespace

ExportTable _read_spreadsheetml(std::string_view bytes) {
    std::string storage;
    XmlScanner xml(decode_text(bytes, storage), "The file");

    // Rows met before any table element count only when the document has no table at all.
    Sink outside, in_table;
    RowReader rows(outside);
    enum class Scope { before_table, inside_table, after_table } scope = Scope::before_table;
    std::size_t table_depth = 0;
    std::string scratch;

    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        const std::size_t depth = xml.depth();
        if (ev == XmlScanner::Event::start) {
            std::string_view name = xml.name();
            if (scope == Scope::before_table && local_name_equals(name, "table")) {
                scope = Scope::inside_table;
                table_depth = depth;
                rows = RowReader(in_table);
                continue;
            }
            if (scope == Scope::after_table) continue;
            if (local_name_equals(name, "row")) {
                rows.row_start(depth);
                continue;
            }
            if (!rows.in_row()) continue;
            RowBuffer& r = rows.top();
            if (r.cell_depth == 0 && depth == r.depth + 1 && local_name_equals(name, "cell")) {
                if (auto index = cell_index(xml, scratch); index && *index - 1 > static_cast<long long>(r.cells.size())) {
                    // A huge index on a short file would otherwise allocate without limit.
                    check_cell_budget(static_cast<std::size_t>(*index), 1, r.cells.size());
                    while (static_cast<long long>(r.cells.size()) < *index - 1) r.put_missing();
                }
                r.cell_depth = depth;
                r.data_depth = 0;
                r.collecting = r.data_seen = false;
                r.value.clear();
            } else if (r.cell_depth != 0 && depth == r.cell_depth + 1 && !r.data_seen &&
                       local_name_equals(name, "data")) {
                r.data_seen = true;
                r.data_depth = depth;
                r.collecting = true;
            } else if (r.collecting && depth == r.data_depth + 1) {
                r.collecting = false;  // text after a child element of Data does not count
            }
        } else if (ev == XmlScanner::Event::end) {
            if (scope == Scope::inside_table && depth + 1 == table_depth) {
                scope = Scope::after_table;
                continue;
            }
            if (scope == Scope::after_table || !rows.in_row()) continue;
            RowBuffer& r = rows.top();
            const std::size_t closed_depth = depth + 1;
            if (closed_depth == r.depth) {
                rows.row_end();
            } else if (r.cell_depth != 0 && closed_depth == r.cell_depth) {
                if (r.value.empty()) r.put_missing();
                else r.put(r.value);
                ++r.filled;
                r.cell_depth = 0;
            } else if (r.collecting && closed_depth == r.data_depth) {
                r.collecting = false;
            }
        } else if (rows.in_row()) {
            RowBuffer& r = rows.top();
            if (r.collecting && depth == r.data_depth) xml.append_text(r.value);
        }
    }

    Sink& sink = scope == Scope::before_table ? outside : in_table;
    if (sink.rows_seen() == 0)
        throw ReadFailure("No rows found in this XML \xE2\x80\x94 is it a MetaTrader optimization export?");
    return sink.finish();
}

}  // namespace hv::core
