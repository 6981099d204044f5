// HTML tables, read in one streaming pass over the document. Every <table> is laid out as its
// rows close (colspan and rowspan repeat a cell's text over the cells it covers); the table with
// the most cells (data rows times columns) wins, the first on a tie. A table's header is its
// <thead> rows, or else its leading rows made only of <th> cells; with several header rows the
// last names the columns. A table with neither takes its first row as the header when that row
// is all text that is not a number and most columns below it hold numbers (the MetaTrader 4
// report: a grey header row of ordinary cells). Otherwise the columns are named "0", "1", ... by
// position. read_html_tables gives every table instead, in document order.
//
// A data cell whose title attribute is made of "name=value;" pairs (MetaTrader 4 writes a pass's
// inputs into its Pass cell this way) adds those inputs to its row: each name becomes a column
// after the table's own columns, in first-seen order.
//
// Tags are matched the way browsers recover from omitted end tags inside tables: a new cell
// closes the open cell, a new row closes the open row and cell, a section closes both, and
// </table> closes everything the table still has open. A cell's text is the text inside it,
// that of a table nested directly in it included (not of tables nested deeper, which keeps the
// reading linear however deep tables nest), with entities decoded, runs of white space folded
// to one space and the ends trimmed. Script, style and comments carry no text.
//
// Spans are capped as browsers cap them (colspan 1000, rowspan 65534), and a table is laid out
// only while its cells, span copies included, stay within a few times the cells written in the
// file and the text they copy within a few times the document: a table past that is dropped
// (and the read fails with that reason when no other table remains). A table's size in the
// choice of the largest counts the cells written, not the copies its spans make, so a table
// made large by spans alone does not win over the real results.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/number_text.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/setting_pairs.hpp"
#include "ingest/text_decode.hpp"
#include "core/utf8.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr long kMaxColspan = 1000;
constexpr long kMaxRowspan = 65534;

// Span copies allowed beyond twice the cells a table writes, and text bytes its cells may copy
// beyond twice the document.
constexpr std::size_t kCopyAllowance = std::size_t{1} << 20;
constexpr std::size_t kTextAllowance = std::size_t{16} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text bytes all tables of one document may hold.
struct TextBudget {
    std::size_t left = 0;
};

constexpr std::string_view kTooLarge =
    "The table would be far larger than the file: its cells span very many rows or columns.";

struct NamedEntity {
    std::string_view name;
    unsigned long code_point;
};
// The entities that appear in exported reports; any other stays as written.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},    {"apos", '\''},
    {"nbsp", 0xA0},   {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},    {"cent", 0xA2},
    {"copy", 0xA9},   {"reg", 0xAE},     {"trade", 0x2122}, {"deg", 0xB0},    {"plusmn", 0xB1},
    {"times", 0xD7},  {"divide", 0xF7},  {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026},
    {"laquo", 0xAB},  {"raquo", 0xBB},   {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"middot", 0xB7}, {"minus", 0x2212}, {"permil", 0x2030}, {"sect", 0xA7},
};

// Appends text with character references decoded.
void decode_html_text(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, amp - i));
        i = amp + 1;
        std::size_t j = i;
        if (j < raw.size() && raw[j] == '#') {
            ++j;
            bool hex = j < raw.size() && (raw[j] == 'x' || raw[j] == 'X');
            if (hex) ++j;
            unsigned long cp = 0;
            std::size_t digits = 0;
            while (j < raw.size()) {
                const int d = digit_value(raw[j], hex);
                if (d < 0) break;
                cp = std::min<unsigned long>(cp * (hex ? 16 : 10) + static_cast<unsigned long>(d), 0x110000);
                ++j;
                ++digits;
            }
            if (digits == 0) {
                out.push_back('&');
                continue;
            }
            if (j < raw.size() && raw[j] == ';') ++j;
            append_referenced(out, cp);
            i = j;
            continue;
        }
        while (j < raw.size() && j - i < 10 && ((raw[j] >= 'a' && raw[j] <= 'z') || (raw[j] >= 'A' && raw[j] <= 'Z'))) ++j;
        std::string_view name = raw.substr(i, j - i);
        bool decoded = false;
        for (const auto& e : kEntities) {
            if (e.name != name) continue;
            append_referenced(out, e.code_point);
            i = j < raw.size() && raw[j] == ';' ? j + 1 : j;
            decoded = true;
            break;
        }
        if (!decoded) out.push_back('&');
    }
}

// Folds runs of white space (no-break spaces included) to one space and trims the ends.
void fold_spaces(const std::string& raw, std::string& out) {
    out.clear();
    bool pending = false;
    for (std::size_t i = 0; i < raw.size();) {
        if (is_ascii_space(raw[i])) {
            pending = true;
            ++i;
            continue;
        }
        if (raw[i] == '\xC2' && i + 1 < raw.size() && raw[i + 1] == '\xA0') {
            pending = true;
            i += 2;
            continue;
        }
        if (pending && !out.empty()) out.push_back(' ');
        pending = false;
        out.push_back(raw[i++]);
    }
}

long parse_span(std::string_view v, long max) {
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    long n = 0;
    bool digits = false;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        digits = true;
        n = std::min(max, n * 10 + (c - '0'));
    }
    return digits && n > 0 ? n : 1;
}

// One table being read: rows are laid out on the grid and written to columns as they close.
class TableBuilder {
public:
    explicit TableBuilder(TextBudget& budget) : budget_(budget) {}

    // Why the table was dropped, or empty while it is being read.
    const std::string& oversized() const { return oversized_; }

    void start_section(bool head) {
        close_row();
        in_head_ = head;
        if (head) saw_head_ = true;
    }
    void end_section() {
        close_row();
        in_head_ = false;
    }

    void start_row() {
        close_row();
        row_open_ = true;
        row_all_th_ = true;
        row_cells_.clear();
        row_pool_.clear();
    }

    void start_cell(bool th, long colspan, long rowspan, std::string_view title) {
        close_cell();
        if (!row_open_) start_row();
        cell_open_ = true;
        row_all_th_ = row_all_th_ && th;
        colspan_ = colspan;
        rowspan_ = rowspan;
        title_ = title;
        raw_.clear();
    }

    bool cell_open() const { return cell_open_; }
    std::string& cell_text() { return raw_; }

    void close_cell() {
        if (!cell_open_) return;
        cell_open_ = false;
        fold_spaces(raw_, folded_);
        row_cells_.push_back({static_cast<std::uint32_t>(row_pool_.size()), static_cast<std::uint32_t>(folded_.size()),
                              colspan_, rowspan_, title_});
        row_pool_.append(folded_);
    }

    void close_row() {
        close_cell();
        if (!row_open_) return;
        row_open_ = false;
        if (!oversized_.empty()) return;
        try {
            lay_out_row();
        } catch (const ReadFailure& e) {
            drop(e.what());
        }
    }

    // The finished table; `cells` is its rows times columns less the copies its spans made.
    ExportTable finish(std::size_t& cells) {
        close_row();
        if (!oversized_.empty()) return {};
        const std::size_t w = width_;
        columns_.resize(w);
        for (auto& c : columns_)
            while (c.size() < data_rows_) c.push_missing();
        ExportTable t;
        if (!has_header_ && first_row_is_header()) {
            has_header_ = true;
            header_.clear();
            for (Column& c : columns_) {
                header_.emplace_back(c.text(0));
                drop_first_row(c);
            }
            --data_rows_;
            settings_.drop_first_row();
        }
        std::vector<std::string> names(w);
        if (has_header_) {
            for (std::size_t i = 0; i < w; ++i) names[i] = i < header_.size() ? header_[i] : std::string();
            names = unique_column_names(std::move(names));
        } else {
            for (std::size_t i = 0; i < w; ++i) names[i] = std::to_string(i);
        }
        t.names = std::move(names);
        t.columns = std::move(columns_);
        for (auto& c : t.columns) infer_column_type(c);
        cells = data_rows_ * w - std::min(data_rows_ * w, span_copies_);
        settings_.append_to(t);
        return t;
    }

private:
    // A cell of the open row: its text in the row's pool, its spans and its title attribute
    // (a view of the document, entities not yet decoded).
    struct RawCell {
        std::uint32_t offset, size;
        long colspan, rowspan;
        std::string_view title;
    };

    // The first of at least two rows, read without a header, names the columns when each of
    // its cells is a text that is not a number and most columns hold numbers in most rows below.
    bool first_row_is_header() const {
        if (data_rows_ < 2 || columns_.empty()) return false;
        std::size_t numeric_columns = 0;
        for (const Column& c : columns_) {
            if (c.kind(0) != CellKind::text || parse_decimal_trimmed(c.text(0))) return false;
            std::size_t numbers = 0;
            for (std::size_t r = 1; r < data_rows_; ++r)
                numbers += c.kind(r) == CellKind::text && parse_decimal_trimmed(c.text(r)).has_value();
            numeric_columns += 2 * numbers > data_rows_ - 1;
        }
        return 2 * numeric_columns > columns_.size();
    }

    // The inputs in the title attributes of the open row's cells.
    void read_row_settings() {
        bool any = false;
        for (const RawCell& c : row_cells_) any = any || !c.title.empty();
        if (!any) return;
        for (const RawCell& c : row_cells_) {
            if (c.title.empty()) continue;
            title_text_.clear();
            decode_html_text(c.title, title_text_);
            if (parse_setting_pairs(title_text_, pairs_)) settings_.add_row(data_rows_, pairs_);
        }
    }
    // A cell that reaches down into later rows.
    struct Carry {
        std::string text;
        long rows_left = 0;
    };

    // Releases what the table holds and keeps only the reason.
    void drop(std::string reason) {
        oversized_ = std::move(reason);
        columns_ = {};
        carry_ = {};
        header_ = {};
        settings_ = {};
    }

    // Whether the row about to be laid out keeps the table within its bounds; counted before
    // anything is allocated for it.
    void check_row_size() {
        std::size_t placed = 0, bytes = 0;
        for (const Carry& c : carry_) {
            if (c.rows_left <= 0) continue;
            ++placed;
            bytes += c.text.size();
        }
        for (const RawCell& c : row_cells_) {
            const auto span = static_cast<std::size_t>(c.colspan);
            placed += span;
            bytes += span * c.size;
            if (c.rowspan > 1) bytes += span * c.size;  // the carried copy
        }
        written_ += row_cells_.size();
        placed_ += placed;
        const std::size_t copies = placed - row_cells_.size();
        if (placed_ > 2 * written_ + kCopyAllowance || bytes > budget_.left)
            throw ReadFailure(std::string(kTooLarge));
        budget_.left -= bytes;
        row_copies_ = copies;
    }

    void lay_out_row() {
        check_row_size();
        // Room for every column this row can reach, so the views below stay valid.
        std::size_t reach = 0;
        for (const Carry& c : carry_) reach += c.rows_left > 0;
        for (const RawCell& c : row_cells_) reach += static_cast<std::size_t>(c.colspan);
        if (carry_.size() < reach) carry_.resize(reach);
        grid_row_.clear();
        std::size_t col = 0;
        auto take_carry = [&]() {
            while (col < carry_.size() && carry_[col].rows_left > 0) {
                if (grid_row_.size() <= col) grid_row_.resize(col + 1);
                grid_row_[col] = carry_[col].text;
                --carry_[col].rows_left;
                ++col;
            }
        };
        take_carry();
        for (const RawCell& c : row_cells_) {
            const std::string_view text = std::string_view(row_pool_).substr(c.offset, c.size);
            for (long s = 0; s < c.colspan; ++s) {
                take_carry();
                if (grid_row_.size() <= col) grid_row_.resize(col + 1);
                grid_row_[col] = text;
                if (c.rowspan > 1) {
                    carry_[col].text.assign(text);
                    carry_[col].rows_left = c.rowspan - 1;
                }
                ++col;
                ++present_;
            }
        }
        take_carry();
        const bool header_row = in_head_ || (!saw_head_ && data_rows_ == 0 && row_all_th_ && !row_cells_.empty());
        width_ = std::max(width_, grid_row_.size());
        check_width(width_);
        check_cell_budget(width_, data_rows_ + 1, present_);
        if (header_row) {
            has_header_ = true;
            header_.assign(grid_row_.begin(), grid_row_.end());
            return;
        }
        while (columns_.size() < width_) {
            columns_.emplace_back();
            for (std::size_t k = 0; k < data_rows_; ++k) columns_.back().push_missing();
        }
        for (std::size_t i = 0; i < columns_.size(); ++i)
            push_text_or_missing(columns_[i], i < grid_row_.size() ? grid_row_[i] : std::string_view());
        read_row_settings();
        span_copies_ += row_copies_;
        ++data_rows_;
    }

    bool in_head_ = false, saw_head_ = false;
    bool row_open_ = false, row_all_th_ = true, cell_open_ = false;
    long colspan_ = 1, rowspan_ = 1;
    std::string_view title_;
    std::string raw_, folded_, row_pool_, title_text_;
    std::vector<SettingPair> pairs_;
    SettingColumns settings_;
    std::vector<RawCell> row_cells_;
    std::vector<Carry> carry_;
    std::vector<std::string_view> grid_row_;
    std::vector<std::string> header_;
    bool has_header_ = false;
    std::vector<Column> columns_;
    std::size_t width_ = 0, data_rows_ = 0, present_ = 0;
    // Cells written in the file, cells laid out (span copies included), the copies of the row
    // being laid out and of all data rows.
    std::size_t written_ = 0, placed_ = 0, row_copies_ = 0, span_copies_ = 0;
    TextBudget& budget_;
    std::string oversized_;
};

class HtmlTables {
public:
    // With `keep_all`, every table is kept (for read_all), not only the largest.
    HtmlTables(std::string_view text, bool keep_all) : text_(text), keep_all_(keep_all) {
        budget_.left = 2 * text.size() + kTextAllowance;
    }

    ExportTable read() {
        parse();
        if (!found_) throw ReadFailure("No table found in this HTML file.");
        return std::move(best_);
    }

    // Every table in the order its start tag stands in the document.
    std::vector<ExportTable> read_all() {
        parse();
        if (!found_) throw ReadFailure("No table found in this HTML file.");
        std::stable_sort(all_.begin(), all_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ExportTable> out;
        for (auto& [start, table] : all_) out.push_back(std::move(table));
        return out;
    }

private:
    void parse() {
        const std::size_t n = text_.size();
        while (pos_ < n) {
            std::size_t lt = text_.find('<', pos_);
            if (lt == std::string_view::npos) lt = n;
            if (lt > pos_) on_text(text_.substr(pos_, lt - pos_));
            pos_ = lt;
            if (pos_ >= n) break;
            read_markup();
        }
        while (!open_.empty()) close_table();
        if (!found_ && !dropped_.empty()) throw ReadFailure(dropped_);
    }

    void on_text(std::string_view raw) {
        if (open_.empty()) return;
        decoded_.clear();
        decode_html_text(raw, decoded_);
        // Text belongs to the open cell of the innermost table and to the cell that table sits
        // in, if any.
        const std::size_t n = open_.size();
        for (std::size_t k = n > 2 ? n - 2 : 0; k < n; ++k)
            if (open_[k]->cell_open()) open_[k]->cell_text().append(decoded_);
    }

    void read_markup() {
        const std::size_t n = text_.size();
        std::string_view rest = text_.substr(pos_);
        if (rest.starts_with("<!--")) {
            std::size_t end = text_.find("-->", pos_ + 4);
            pos_ = end == std::string_view::npos ? n : end + 3;
            return;
        }
        if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
            std::size_t end = text_.find('>', pos_);
            pos_ = end == std::string_view::npos ? n : end + 1;
            return;
        }
        bool closing = rest.size() >= 2 && rest[1] == '/';
        std::size_t i = pos_ + (closing ? 2 : 1);
        if (i >= n || !((text_[i] >= 'a' && text_[i] <= 'z') || (text_[i] >= 'A' && text_[i] <= 'Z'))) {
            on_text(text_.substr(pos_, 1));  // a lone '<' is text
            ++pos_;
            return;
        }
        std::size_t name_start = i;
        while (i < n && !is_space(text_[i]) && text_[i] != '>' && text_[i] != '/') ++i;
        std::string_view name = text_.substr(name_start, i - name_start);
        // Attributes: only colspan, rowspan and title matter here.
        long colspan = 1, rowspan = 1;
        std::string_view title;
        while (i < n && text_[i] != '>') {
            if (is_space(text_[i]) || text_[i] == '/') {
                ++i;
                continue;
            }
            std::size_t a = i;
            while (i < n && !is_space(text_[i]) && text_[i] != '>' && text_[i] != '=' && text_[i] != '/') ++i;
            std::string_view attr = text_.substr(a, i - a);
            while (i < n && is_space(text_[i])) ++i;
            std::string_view value;
            if (i < n && text_[i] == '=') {
                ++i;
                while (i < n && is_space(text_[i])) ++i;
                if (i < n && (text_[i] == '"' || text_[i] == '\'')) {
                    char q = text_[i++];
                    std::size_t end = text_.find(q, i);
                    if (end == std::string_view::npos) end = n;
                    value = text_.substr(i, end - i);
                    i = end < n ? end + 1 : n;
                } else {
                    std::size_t v = i;
                    while (i < n && !is_space(text_[i]) && text_[i] != '>') ++i;
                    value = text_.substr(v, i - v);
                }
            }
            if (attr.empty()) {
                ++i;
                continue;
            }
            if (equals_ignoring_case(attr, "colspan")) colspan = parse_span(value, kMaxColspan);
            else if (equals_ignoring_case(attr, "rowspan")) rowspan = parse_span(value, kMaxRowspan);
            else if (equals_ignoring_case(attr, "title")) title = value;
        }
        pos_ = i < n ? i + 1 : n;
        if (closing) on_end(name);
        else on_start(name, colspan, rowspan, title);
    }

    // Skips the raw text of script and style up to their end tag.
    void skip_raw_text(std::string_view tag) {
        const std::size_t n = text_.size();
        while (pos_ < n) {
            std::size_t lt = text_.find("</", pos_);
            if (lt == std::string_view::npos) {
                pos_ = n;
                return;
            }
            if (lt + 2 + tag.size() <= n && equals_ignoring_case(text_.substr(lt + 2, tag.size()), tag)) {
                std::size_t end = text_.find('>', lt);
                pos_ = end == std::string_view::npos ? n : end + 1;
                return;
            }
            pos_ = lt + 2;
        }
    }

    void on_start(std::string_view name, long colspan, long rowspan, std::string_view title) {
        if (equals_ignoring_case(name, "script") || equals_ignoring_case(name, "style")) {
            skip_raw_text(equals_ignoring_case(name, "script") ? "script" : "style");
            return;
        }
        if (equals_ignoring_case(name, "table")) {
            // A table directly inside a table, outside any cell, ends the first one.
            if (!open_.empty() && !open_.back()->cell_open()) close_table();
            open_.push_back(std::make_unique<TableBuilder>(budget_));
            open_starts_.push_back(tables_started_++);
            return;
        }
        if (open_.empty()) return;
        TableBuilder& t = *open_.back();
        if (equals_ignoring_case(name, "tr")) t.start_row();
        else if (equals_ignoring_case(name, "td")) t.start_cell(false, colspan, rowspan, title);
        else if (equals_ignoring_case(name, "th")) t.start_cell(true, colspan, rowspan, title);
        else if (equals_ignoring_case(name, "thead")) t.start_section(true);
        else if (equals_ignoring_case(name, "tbody") || equals_ignoring_case(name, "tfoot")) t.start_section(false);
    }

    void on_end(std::string_view name) {
        if (open_.empty()) return;
        TableBuilder& t = *open_.back();
        if (equals_ignoring_case(name, "table")) close_table();
        else if (equals_ignoring_case(name, "td") || equals_ignoring_case(name, "th")) t.close_cell();
        else if (equals_ignoring_case(name, "tr")) t.close_row();
        else if (equals_ignoring_case(name, "thead") || equals_ignoring_case(name, "tbody") || equals_ignoring_case(name, "tfoot")) t.end_section();
    }

    void close_table() {
        std::size_t cells = 0;
        ExportTable t = open_.back()->finish(cells);
        const std::string reason = open_.back()->oversized();
        open_.pop_back();
        const std::size_t start = open_starts_.back();
        open_starts_.pop_back();
        if (!reason.empty()) {
            dropped_ = reason;
            return;
        }
        if (keep_all_) {
            all_.emplace_back(start, std::move(t));
            found_ = true;
        } else if (!found_ || cells > best_cells_) {
            best_ = std::move(t);
            best_cells_ = cells;
            found_ = true;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::unique_ptr<TableBuilder>> open_;
    std::vector<std::size_t> open_starts_;  // the start number of each open table
    std::size_t tables_started_ = 0;
    bool keep_all_;
    std::vector<std::pair<std::size_t, ExportTable>> all_;
    std::string decoded_;
    ExportTable best_;
    std::size_t best_cells_ = 0;
    bool found_ = false;
    TextBudget budget_;
    std::string dropped_;  // why a table was dropped
};

}  // namespace

ExportTable read_html(std::string_view bytes) {
    std::string storage;
    return HtmlTables(decode_text(bytes, storage), false).read();
}

std::vector<ExportTable> read_html_tables(std::string_view bytes) {
    std::string storage;
    return HtmlTables(decode_text(bytes, storage), true).read_all();
}

}  // namespace hv::ingest
