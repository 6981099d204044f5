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
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.hpp"
#include "core/number_text.hpp"
#include "ingest/column_build.hpp"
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

// The text bytes all tables of one document may hold, and the cells they may reserve room for
// ahead of their rows.
struct TextBudget {
    std::size_t left = 0;
    std::size_t room_cells = 0;
};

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

// What a byte of text can mean to the reader: white space or the first byte of a no-break
// space (folding may change the text), the start of a reference, or the start of a tag.
constexpr unsigned char kFold = 1, kAmpersand = 2, kLess = 4;
// Apart from these, in a tag: a byte that ends a tag's or an attribute's name.
constexpr unsigned char kNameEnd = 8;
constexpr std::array<unsigned char, 256> kByteClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c <= ' '; ++c) t[c] = kFold;
    t[0xC2] = kFold;
    t['&'] = kAmpersand;
    t['<'] = kLess;
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '>', '/'}) t[c] |= kNameEnd;
    return t;
}();

bool ends_name(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kNameEnd) != 0; }

// Appends `raw` with runs of white space (no-break spaces included) folded to one space and
// the ends trimmed.
void append_folded(std::string_view raw, std::string& out) {
    const std::size_t start = out.size();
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
        if (pending && out.size() > start) out.push_back(' ');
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

// The tags the reader acts on; every other tag is passed over.
enum class Tag { other, table, tr, td, th, thead, tbody, tfoot, script, style };

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte lower-cased when it is a letter: c | 0x20 is a lower-case letter only for letters.
constexpr char folded(char c) { return static_cast<char>(c | 0x20); }

Tag tag_of(std::string_view name) {
    const auto is = [&](std::string_view word) {
        for (std::size_t k = 0; k < word.size(); ++k)
            if (folded(name[k]) != word[k]) return false;
        return true;
    };
    switch (name.size()) {
        case 2:
            if (folded(name[0]) != 't') return Tag::other;
            switch (folded(name[1])) {
                case 'r': return Tag::tr;
                case 'd': return Tag::td;
                case 'h': return Tag::th;
                default: return Tag::other;
            }
        case 5:
            if (is("table")) return Tag::table;
            if (is("thead")) return Tag::thead;
            if (is("tbody")) return Tag::tbody;
            if (is("tfoot")) return Tag::tfoot;
            if (is("style")) return Tag::style;
            return Tag::other;
        case 6:
            return is("script") ? Tag::script : Tag::other;
        default:
            return Tag::other;
    }
}

// One table being read: rows are laid out on the grid and written to columns as they close.
class TableBuilder {
public:
    // `reading_at` is where the reading of the document has come to.
    TableBuilder(TextBudget& budget, std::string_view document, const std::size_t& reading_at)
        : document_(document), reading_at_(reading_at), settings_(document), budget_(budget) {}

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
        row_placed_ = row_bytes_ = 0;
        row_spans_ = row_titles_ = false;
    }

    void start_cell(bool th, long colspan, long rowspan, std::string_view title) {
        close_cell();
        if (!row_open_) start_row();
        cell_open_ = true;
        row_all_th_ = row_all_th_ && th;
        colspan_ = colspan;
        rowspan_ = rowspan;
        title_ = title;
        piece_ = {};
        owned_ = false;
    }

    bool cell_open() const { return cell_open_; }

    // Whether a row just started may be given whole to add_plain_row: nothing carried down
    // into it, outside a header section, the table not dropped.
    bool takes_plain_row() const {
        return row_open_ && !cell_open_ && row_cells_.empty() && !carrying_ && !in_head_ &&
               oversized_.empty();
    }

    // Whether the open row, just started, may be read straight onto the columns cell by cell
    // (start_direct_row ... end_direct_row): as for add_plain_row, and the table has as many
    // columns as it is wide, and cells are pieces of the document.
    bool takes_direct_row() const {
        return takes_plain_row() && width_ > 0 && columns_.size() == width_ &&
               ColumnBuild::holds_in_document(document_.size());
    }
    void start_direct_row() {
        if (data_rows_ >= room_) make_room(data_rows_);
        direct_cells_ = 0;
        direct_titles_.clear();
    }
    // The next cell of the direct row: its text of `size` bytes at `offset` in the document
    // (none when 0), needing no decoding or folding, read as a number with the inline reader
    // `Shuffled` picks, and its title attribute. False, with nothing added, when the row has
    // more cells than the table has columns.
    template <bool Shuffled>
    [[gnu::always_inline]] bool add_direct_cell(std::uint32_t offset, std::uint32_t size, std::string_view title) {
        if (direct_cells_ == columns_.size()) return false;
        ColumnBuild& column = columns_[direct_cells_++];
        if (size == 0) {
            column.push_missing();
        } else {
            const char* const doc = document_.data();
            double value = NAN;
            const bool number =
                !column.settled() && read_number<Shuffled>(doc + offset, size, doc + document_.size(), value);
            column.push_read_in_document(offset, size, number, value);
        }
        if (!title.empty()) direct_titles_.push_back(title);
        return true;
    }
    // Takes back the direct row's cells: the row is read another way.
    void undo_direct_row() {
        for (std::size_t i = 0; i < direct_cells_; ++i) columns_[i].pop_back();
        direct_cells_ = 0;
    }
    // Closes the direct row, whose cells' texts hold `bytes`, as close_row would have closed it
    // given the same cells by add_plain_row. False, with the cells taken back, when the row
    // breaks a bound (then close_row words the failure).
    bool end_direct_row(std::size_t bytes) {
        const std::size_t cells = direct_cells_;
        if (cells == 0 || bytes > budget_.left) {
            undo_direct_row();
            return false;
        }
        try {
            check_cell_budget(width_, data_rows_ + 1, present_ + cells);
        } catch (const ReadFailure&) {
            undo_direct_row();
            return false;
        }
        // What check_row_size and lay_out_row do for a row of plain cells.
        written_ += cells;
        placed_ += cells;
        budget_.left -= bytes;
        row_copies_ = 0;
        present_ += cells;
        for (std::size_t i = cells; i < columns_.size(); ++i) columns_[i].push_missing();
        row_open_ = false;
        row_all_th_ = false;
        try {
            for (std::string_view title : direct_titles_) add_title_settings(title);
        } catch (const ReadFailure& e) {
            drop(e.what());
            return true;
        }
        ++data_rows_;
        return true;
    }

    // A cell of the open row: its text in the document or in the row's pool, its spans and its
    // title attribute (a view of the document, entities not yet decoded).
    struct RawCell {
        std::uint32_t offset, size;
        std::int32_t colspan, rowspan;
        std::string_view title;
        bool in_document;
    };

    // The open row made of `cells` (td cells without spans, their texts in the document or
    // empty), whose texts hold `bytes` and of which some have a title when `titles`, and
    // closed: the same as each cell started, given its text and closed, then the row closed.
    // `cells` gets an empty vector in exchange.
    void add_plain_row(std::vector<RawCell>& cells, std::size_t bytes, bool titles) {
        row_all_th_ = false;
        row_cells_.swap(cells);
        row_placed_ += row_cells_.size();
        row_bytes_ += bytes;
        row_titles_ = row_titles_ | titles;
        close_row();
    }

    // A <td> cell of `text`, a view of the document that needs no decoding or folding.
    void add_cell(std::string_view text) {
        start_cell(false, 1, 1, {});
        piece_ = text;
        piece_folds_ = false;
        close_cell();
    }

    // Text of the open cell: `piece`, a view of the document (`fold`: it holds white space),
    // or `decoded`, text decoded from it. The first piece is only remembered; the text is
    // copied once a second one comes.
    void add_text(std::string_view piece, bool fold) {
        if (!owned_ && piece_.empty()) {
            piece_ = piece;
            piece_folds_ = fold;
            return;
        }
        own_text();
        raw_.append(piece);
    }
    void add_decoded(std::string_view decoded) {
        own_text();
        raw_.append(decoded);
    }

    void close_cell() {
        if (!cell_open_) return;
        cell_open_ = false;
        const std::string_view raw = owned_ ? std::string_view(raw_) : piece_;
        RawCell cell{0, 0, static_cast<std::int32_t>(colspan_), static_cast<std::int32_t>(rowspan_), title_, false};
        if (!owned_ && !raw.empty() && !piece_folds_) {
            cell.offset = static_cast<std::uint32_t>(raw.data() - document_.data());
            cell.size = static_cast<std::uint32_t>(raw.size());
            cell.in_document = true;
        } else {
            cell.offset = static_cast<std::uint32_t>(row_pool_.size());
            append_folded(raw, row_pool_);
            cell.size = static_cast<std::uint32_t>(row_pool_.size() - cell.offset);
        }
        row_cells_.push_back(cell);
        const auto span = static_cast<std::size_t>(cell.colspan);
        row_placed_ += span;
        row_bytes_ += span * cell.size * (cell.rowspan > 1 ? 2 : 1);  // with the carried copy
        // Without branches: the same in every cell of a table, which a branch on each would not
        // always be to the predictor.
        row_spans_ = row_spans_ | (cell.colspan != 1) | (cell.rowspan != 1);
        row_titles_ = row_titles_ | !cell.title.empty();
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
        // Room for rows that never came goes back to the document's bound, for later tables.
        const std::size_t room_used = std::min(room_cells_, data_rows_ * (columns_.size() + settings_.width()));
        budget_.room_cells += room_cells_ - room_used;
        room_cells_ = 0;
        if (!oversized_.empty()) return {};
        const std::size_t w = width_;
        columns_.resize(w);
        for (auto& c : columns_)
            while (c.size() < data_rows_) c.push_missing();
        ExportTable t;
        if (!has_header_ && first_row_is_header()) {
            has_header_ = true;
            header_.clear();
            for (ColumnBuild& c : columns_) {
                header_.emplace_back(c.text(0, document_));
                c.drop_first_row();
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
        t.columns.reserve(w);
        for (auto& c : columns_) t.columns.push_back(c.finish(document_));
        columns_ = {};
        cells = data_rows_ * w - std::min(data_rows_ * w, span_copies_);
        settings_.append_to(t);
        return t;
    }

private:
    std::string_view text_of(const RawCell& c) const {
        return std::string_view((c.in_document ? document_.data() : row_pool_.data()) + c.offset, c.size);
    }

    // Keeps the open cell's text in raw_ from now on.
    void own_text() {
        if (owned_) return;
        raw_.assign(piece_);
        owned_ = true;
    }

    // The first of at least two rows, read without a header, names the columns when each of
    // its cells is a text that is not a number and most columns hold numbers in most rows below.
    bool first_row_is_header() const {
        if (data_rows_ < 2 || columns_.empty()) return false;
        std::size_t numeric_columns = 0;
        for (const ColumnBuild& c : columns_) {
            if (!c.is_word(0)) return false;
            std::size_t numbers = 0;
            for (std::size_t r = 1; r < data_rows_; ++r) numbers += c.is_number(r);
            numeric_columns += 2 * numbers > data_rows_ - 1;
        }
        return 2 * numeric_columns > columns_.size();
    }

    // The inputs in the title attributes of the open row's cells.
    void read_row_settings() {
        if (!row_titles_) return;
        for (const RawCell& c : row_cells_)
            if (!c.title.empty()) add_title_settings(c.title);
    }
    // The inputs in one cell's title attribute, for the data row being laid out.
    void add_title_settings(std::string_view title) {
        if (title.find('&') != std::string_view::npos) {
            title_text_.clear();
            decode_html_text(title, title_text_);
            title = title_text_;
        }
        settings_.add_text(data_rows_, title);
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
        settings_ = SettingColumns(document_);
    }

    // Whether the row about to be laid out keeps the table within its bounds; counted before
    // anything is allocated for it.
    void check_row_size() {
        std::size_t placed = 0, bytes = 0;
        if (carrying_) {
            for (const Carry& c : carry_) {
                if (c.rows_left <= 0) continue;
                ++placed;
                bytes += c.text.size();
            }
        }
        placed += row_placed_;
        bytes += row_bytes_;
        written_ += row_cells_.size();
        placed_ += placed;
        const std::size_t copies = placed - row_cells_.size();
        if (placed_ > 2 * written_ + kCopyAllowance || bytes > budget_.left)
            throw ReadFailure(std::string(kTooLarge));
        budget_.left -= bytes;
        row_copies_ = copies;
    }

    // Whether the open row is laid out cell by cell: nothing carried down into it and no
    // cell of it spanning.
    bool plain_row() const { return !carrying_ && !row_spans_; }

    // Lays the open row out on the grid: grid_row_ gets the text of each column it reaches
    // and grid_in_document_ whether that text lies in the document.
    void lay_out_spans() {
        // Room for every column this row can reach, so the views below stay valid.
        std::size_t reach = 0;
        for (const Carry& c : carry_) reach += c.rows_left > 0;
        for (const RawCell& c : row_cells_) reach += static_cast<std::size_t>(c.colspan);
        if (carry_.size() < reach) carry_.resize(reach);
        grid_row_.clear();
        grid_in_document_.clear();
        std::size_t col = 0;
        auto place = [&](std::string_view text, bool in_document) {
            if (grid_row_.size() <= col) {
                grid_row_.resize(col + 1);
                grid_in_document_.resize(col + 1, false);
            }
            grid_row_[col] = text;
            grid_in_document_[col] = in_document;
        };
        auto take_carry = [&]() {
            while (col < carry_.size() && carry_[col].rows_left > 0) {
                place(carry_[col].text, false);
                --carry_[col].rows_left;
                ++col;
            }
        };
        take_carry();
        for (const RawCell& c : row_cells_) {
            const std::string_view text = text_of(c);
            for (long s = 0; s < c.colspan; ++s) {
                take_carry();
                place(text, c.in_document);
                if (c.rowspan > 1) {
                    carry_[col].text.assign(text);
                    carry_[col].rows_left = c.rowspan - 1;
                }
                ++col;
                ++present_;
            }
        }
        take_carry();
        carrying_ = std::any_of(carry_.begin(), carry_.end(), [](const Carry& c) { return c.rows_left > 0; });
    }

    void lay_out_row() {
        check_row_size();
        const bool plain = plain_row();
        std::size_t row_width;
        if (plain) {
            row_width = row_cells_.size();
            present_ += row_width;
        } else {
            lay_out_spans();
            row_width = grid_row_.size();
        }
        const auto cell_text = [&](std::size_t i) {
            return plain ? text_of(row_cells_[i]) : grid_row_[i];
        };
        const bool header_row = in_head_ || (!saw_head_ && data_rows_ == 0 && row_all_th_ && !row_cells_.empty());
        width_ = std::max(width_, row_width);
        check_width(width_);
        check_cell_budget(width_, data_rows_ + 1, present_);
        if (header_row) {
            has_header_ = true;
            header_.clear();
            for (std::size_t i = 0; i < row_width; ++i) header_.emplace_back(cell_text(i));
            for (ColumnBuild& c : columns_) c.header_known();
            return;
        }
        while (columns_.size() < width_) {
            columns_.emplace_back();
            for (std::size_t k = 0; k < data_rows_; ++k) columns_.back().push_missing();
            if (has_header_) columns_.back().header_known();
        }
        if (data_rows_ >= room_) make_room(data_rows_ + 1);
        if (plain) {
            push_plain_row();
        } else {
            for (std::size_t i = 0; i < row_width; ++i) columns_[i].push(grid_row_[i], grid_in_document_[i], document_);
        }
        for (std::size_t i = row_width; i < columns_.size(); ++i) columns_[i].push_missing();
        read_row_settings();
        span_copies_ += row_copies_;
        ++data_rows_;
    }

    // Room in the columns for the rows the rest of the document seems to hold, judged from the
    // bytes this table's data rows have taken so far once it has a few, so that the columns
    // grow to their size without being copied at each doubling. What all tables of a document
    // reserve stays within a few cells per byte of the document.
    // `rows_read` is the count of data rows that end before where the reading is.
    void make_room(std::size_t rows_read) {
        constexpr std::size_t kFirstRows = 32;
        const std::size_t at = std::min(reading_at_, document_.size());
        if (first_rows_ == 0 && rows_read > 0) {
            first_rows_ = rows_read;
            first_row_end_ = at;
        }
        room_ = std::max(room_, kFirstRows);
        if (data_rows_ < kFirstRows || first_rows_ == 0 || at <= first_row_end_ || rows_read <= first_rows_ ||
            columns_.empty())
            return;
        const double per_row =
            static_cast<double>(at - first_row_end_) / static_cast<double>(rows_read - first_rows_);
        const auto left = static_cast<std::size_t>(static_cast<double>(document_.size() - at) / per_row);
        // A little over the estimate (later rows are often a little longer), and at least a
        // sixteenth more, so that a low estimate is not made again at every row.
        std::size_t rows = rows_read + std::max(left + left / 32 + 16, data_rows_ / 16 + 16);
        // The columns of inputs from title attributes too.
        const std::size_t width = columns_.size() + settings_.width();
        const std::size_t have = columns_.front().capacity();
        if (rows > have) {
            const std::size_t affordable = budget_.room_cells / width;
            rows = std::min(rows, have + affordable);
            budget_.room_cells -= (rows - have) * width;
            room_cells_ += (rows - have) * width;
            for (ColumnBuild& c : columns_) c.reserve(rows);
            settings_.reserve(rows);
        }
        room_ = std::max(rows, data_rows_ + data_rows_ / 16 + 16);
    }

    // The open row's cells, none spanning and nothing carried down, onto their columns: texts
    // in the document read as numbers here, with the short-number reader inlined.
    void push_plain_row() {
#if defined(HV_SHUFFLED_DECIMALS)
        if (supports_shuffled_decimals()) {
            push_plain_row_shuffled();
            return;
        }
#endif
        push_plain_row_with<false>();
    }
#if defined(HV_SHUFFLED_DECIMALS)
    [[gnu::target("ssse3"), gnu::flatten]] void push_plain_row_shuffled() { push_plain_row_with<true>(); }
#endif
    template <bool Shuffled>
    void push_plain_row_with() {
        const char* const doc = document_.data();
        const char* const doc_end = doc + document_.size();
        const std::size_t width = row_cells_.size();
        for (std::size_t i = 0; i < width; ++i) {
            const RawCell& c = row_cells_[i];
            ColumnBuild& column = columns_[i];
            if (!c.in_document) {
                column.push(text_of(c), false, document_);
                continue;
            }
            double value = NAN;
            const bool number = !column.settled() && read_number<Shuffled>(doc + c.offset, c.size, doc_end, value);
            column.push_read(c.offset, c.size, number, value, document_);
        }
    }

    std::string_view document_;
    const std::size_t& reading_at_;
    // Data rows the columns have room for before make_room looks again, and where the first
    // data rows it saw ended, and how many they were.
    std::size_t room_ = 0, first_row_end_ = 0, first_rows_ = 0;
    std::size_t room_cells_ = 0;  // the cells of room taken from the document's bound
    // The direct row: cells added so far, and their non-empty titles.
    std::size_t direct_cells_ = 0;
    std::vector<std::string_view> direct_titles_;
    bool in_head_ = false, saw_head_ = false;
    bool row_open_ = false, row_all_th_ = true, cell_open_ = false;
    long colspan_ = 1, rowspan_ = 1;
    std::string_view title_;
    // The open cell's text: piece_ (a view of the document) until a second piece or decoded
    // text comes, raw_ from then on (owned_).
    std::string_view piece_;
    bool piece_folds_ = false, owned_ = false;
    std::string raw_, row_pool_, title_text_;
    SettingColumns settings_;
    std::vector<RawCell> row_cells_;
    // Of the open row's cells: the cells they place, the text bytes they copy, whether any
    // spans and whether any has a title.
    std::size_t row_placed_ = 0, row_bytes_ = 0;
    bool row_spans_ = false, row_titles_ = false;
    std::vector<Carry> carry_;
    bool carrying_ = false;  // some carry_ entry reaches into the next row
    std::vector<std::string_view> grid_row_;
    std::vector<char> grid_in_document_;
    std::vector<std::string> header_;
    bool has_header_ = false;
    std::vector<ColumnBuild> columns_;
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
    // With `plain_cells` false, every cell and row goes through the tag-by-tag reading (the
    // same tables, more slowly).
    HtmlTables(std::string_view text, bool keep_all, bool plain_cells)
        : text_(text), keep_all_(keep_all), plain_cells_(plain_cells) {
        budget_.left = 2 * text.size() + kTextAllowance;
        budget_.room_cells = text.size() / 4 + 4096;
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
    // Where the text from pos_ ends (the next '<' or the end of the document); `seen` gets the
    // byte classes it holds, so whether it has references to decode or white space to fold.
    std::size_t text_end(unsigned char& seen) const {
        const std::size_t n = text_.size();
        const char* const t = text_.data();
        std::size_t lt = pos_;
        for (unsigned char k; lt < n && ((k = kByteClass[static_cast<unsigned char>(t[lt])]) & kLess) == 0; ++lt)
            seen |= k;
        return lt;
    }

    void parse() {
        const std::size_t n = text_.size();
        while (pos_ < n) {
            unsigned char seen = 0;
            const std::size_t lt = text_end(seen);
            if (lt > pos_) on_text(text_.substr(pos_, lt - pos_), seen);
            pos_ = lt;
            if (pos_ >= n) break;
            read_markup();
        }
        while (!open_.empty()) close_table();
        if (!found_ && !dropped_.empty()) throw ReadFailure(dropped_);
    }

    // Text of the document: `seen` tells (kByteClass) whether it holds references to decode
    // or white space to fold.
    void on_text(std::string_view raw, unsigned char seen) {
        // Text belongs to the open cell of the innermost table and to the cell that table sits
        // in, if any.
        const std::size_t n = open_.size();
        const std::size_t first = n > 2 ? n - 2 : 0;
        bool wanted = false;
        for (std::size_t k = first; k < n; ++k) wanted = wanted || open_[k]->cell_open();
        if (!wanted) return;
        const bool plain = (seen & kAmpersand) == 0;
        if (!plain) {
            decoded_.clear();
            decode_html_text(raw, decoded_);
        }
        for (std::size_t k = first; k < n; ++k) {
            if (!open_[k]->cell_open()) continue;
            if (plain) open_[k]->add_text(raw, (seen & kFold) != 0);
            else open_[k]->add_decoded(decoded_);
        }
    }

    void read_markup() {
        const std::size_t n = text_.size();
        const char* const t = text_.data();
        // The tags nearly all of a results table is made of, written without attributes:
        // <td>, <tr>, <th> and their end tags.
        {
            const bool closing = pos_ + 1 < n && t[pos_ + 1] == '/';
            const std::size_t name = pos_ + 1 + closing;
            if (name + 2 < n && t[name + 2] == '>' && folded(t[name]) == 't') {
                const char second = folded(t[name + 1]);
                const Tag tag = second == 'd' ? Tag::td : second == 'r' ? Tag::tr : second == 'h' ? Tag::th : Tag::other;
                if (tag != Tag::other) {
                    pos_ = name + 3;
                    if (tag == Tag::td && !closing && read_plain_cell()) return;
                    if (closing) on_end(tag);
                    else on_start(tag, 1, 1, {});
                    if (tag == Tag::tr && !closing) read_plain_row();
                    return;
                }
            }
        }
        const char next = pos_ + 1 < n ? t[pos_ + 1] : '\0';
        if (next == '!' && n - pos_ >= 4 && t[pos_ + 2] == '-' && t[pos_ + 3] == '-') {
            std::size_t end = text_.find("-->", pos_ + 4);
            pos_ = end == std::string_view::npos ? n : end + 3;
            return;
        }
        if (next == '!' || next == '?') {
            std::size_t end = text_.find('>', pos_);
            pos_ = end == std::string_view::npos ? n : end + 1;
            return;
        }
        const bool closing = next == '/';
        std::size_t i = pos_ + (closing ? 2 : 1);
        if (i >= n || !is_ascii_letter(t[i])) {
            on_text(text_.substr(pos_, 1), 0);  // a lone '<' is text
            ++pos_;
            return;
        }
        std::size_t name_start = i;
        while (i < n && !ends_name(t[i])) ++i;
        const Tag tag = tag_of(std::string_view(t + name_start, i - name_start));
        // Attributes: only colspan, rowspan and title of a cell matter here.
        const bool cell = tag == Tag::td || tag == Tag::th;
        long colspan = 1, rowspan = 1;
        std::string_view title;
        i = read_attributes(i, cell, colspan, rowspan, title);
        pos_ = i < n ? i + 1 : n;
        if (closing) on_end(tag);
        else on_start(tag, colspan, rowspan, title);
        if (tag == Tag::tr && !closing) read_plain_row();
    }

    // The attributes of a tag from `i` up to its '>' (or the end of the document), whose
    // position is returned; colspan, rowspan and title are taken when `cell`.
    std::size_t read_attributes(std::size_t i, bool cell, long& colspan, long& rowspan,
                                std::string_view& title) const {
        const std::size_t n = text_.size();
        const char* const t = text_.data();
        while (i < n && t[i] != '>') {
            if (is_space(t[i]) || t[i] == '/') {
                ++i;
                continue;
            }
            std::size_t a = i;
            while (i < n && !ends_name(t[i]) && t[i] != '=') ++i;
            const std::string_view attr(t + a, i - a);
            while (i < n && is_space(t[i])) ++i;
            std::string_view value;
            if (i < n && t[i] == '=') {
                ++i;
                while (i < n && is_space(t[i])) ++i;
                if (i < n && (t[i] == '"' || t[i] == '\'')) {
                    char q = t[i++];
                    std::size_t end = text_.find(q, i);
                    if (end == std::string_view::npos) end = n;
                    value = std::string_view(t + i, end - i);
                    i = end < n ? end + 1 : n;
                } else {
                    std::size_t v = i;
                    while (i < n && !is_space(t[i]) && t[i] != '>') ++i;
                    value = std::string_view(t + v, i - v);
                }
            }
            if (attr.empty()) {
                ++i;
                continue;
            }
            if (!cell) continue;
            if (equals_ignoring_case(attr, "colspan"))
                colspan = parse_span(value, kMaxColspan);
            else if (equals_ignoring_case(attr, "rowspan"))
                rowspan = parse_span(value, kMaxRowspan);
            else if (equals_ignoring_case(attr, "title"))
                title = value;
        }
        return i;
    }

    // After a plain <td>: a cell of text that needs no decoding or folding, closed by a plain
    // </td>, for a table not nested in an open cell (its text goes to this cell alone), is
    // added whole. False, with nothing read, for any other cell.
    bool read_plain_cell() {
        const std::size_t tables = open_.size();
        if (!plain_cells_ || tables == 0 || (tables >= 2 && open_[tables - 2]->cell_open())) return false;
        const std::size_t n = text_.size();
        const char* const t = text_.data();
        unsigned char seen = 0;
        const std::size_t lt = text_end(seen);
        if ((seen & (kFold | kAmpersand)) != 0 || lt + 5 > n) return false;
        if (t[lt + 1] != '/' || folded(t[lt + 2]) != 't' || folded(t[lt + 3]) != 'd' || t[lt + 4] != '>')
            return false;
        open_.back()->add_cell(text_.substr(pos_, lt - pos_));
        pos_ = lt + 5;
        return true;
    }

    // Where the text from `i` stops being plain: its first byte of white space, no-break space,
    // reference or tag (the end of the document at the latest).
    std::size_t plain_text_end(std::size_t i) const {
        const std::size_t n = text_.size();
        const char* const t = text_.data();
#if defined(__SSE2__)
        // Sixteen bytes at a time while they lie in the document (cell texts are mostly shorter).
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const __m128i stop = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)))));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
            if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
        }
#endif
        while (i < n && (kByteClass[static_cast<unsigned char>(t[i])] & (kFold | kAmpersand | kLess)) == 0) ++i;
        return i;
    }

    // After a row's start tag: a row of <td> cells (attributes other than colspan and rowspan
    // allowed) each of text that needs no decoding or folding, closed by a plain </td>, the
    // cells next to each other and the row closed by a plain </tr>, in a table not nested in an
    // open cell, is added whole. Nothing is read for any other row.
    void read_plain_row() {
        const std::size_t tables = open_.size();
        if (!plain_cells_ || tables == 0 || (tables >= 2 && open_[tables - 2]->cell_open())) return;
        TableBuilder& table = *open_.back();
        if (!table.takes_plain_row()) return;
        if (table.takes_direct_row()) {
            // Straight onto the table's columns, with the inline number reader.
#if defined(HV_SHUFFLED_DECIMALS)
            if (supports_shuffled_decimals()) {
                if (read_direct_row_shuffled(table)) return;
            } else if (read_direct_row<false>(table)) {
                return;
            }
#else
            if (read_direct_row<false>(table)) return;
#endif
        }
        plain_row_.clear();
        std::size_t bytes = 0;
        bool titles = false;
        const std::size_t end = scan_plain_row([&](std::uint32_t start, std::uint32_t size, std::string_view title) {
            // An empty cell's text is an empty piece of the row's pool, as the tag-by-tag path keeps it.
            plain_row_.push_back({size > 0 ? start : 0, size, 1, 1, title, size > 0});
            bytes += size;
            titles = titles | !title.empty();
            return true;
        });
        if (end == 0 || plain_row_.empty()) return;
        pos_ = end;
        table.add_plain_row(plain_row_, bytes, titles);
    }

#if defined(HV_SHUFFLED_DECIMALS)
    [[gnu::target("ssse3"), gnu::flatten]] bool read_direct_row_shuffled(TableBuilder& table) {
        return read_direct_row<true>(table);
    }
#endif
    // The plain row read straight onto the table's columns; false, with nothing read, when it
    // is not plain or does not fit them as it is.
    template <bool Shuffled>
    bool read_direct_row(TableBuilder& table) {
        table.start_direct_row();
        std::size_t bytes = 0;
        const std::size_t end = scan_plain_row([&](std::uint32_t start, std::uint32_t size, std::string_view title) {
            bytes += size;
            return table.add_direct_cell<Shuffled>(start, size, title);
        });
        if (end == 0) {
            table.undo_direct_row();
            return false;
        }
        pos_ = end;
        if (table.end_direct_row(bytes)) return true;
        pos_ = row_start_;
        return false;
    }

    // The cells of the plain row from pos_, each given to `cell` (its text's start and size in
    // the document, and its title attribute) until it says no; where the row's end tag ends, or
    // 0 when the row is not plain or a cell was refused.
    template <class Cell>
    [[gnu::always_inline]] std::size_t scan_plain_row(Cell&& cell) {
        const std::size_t n = text_.size();
        const char* const t = text_.data();
        row_start_ = pos_;
        // Tags compared four bytes at a time, their letters in either case (c | 0x20 is a
        // lower-case letter only for letters). A row near the end of the document is left to
        // the tag-by-tag reading.
        const auto word = [&](std::size_t i) {
            std::uint32_t w;
            std::memcpy(&w, t + i, 4);
            return w;
        };
        constexpr auto pack = [](const char (&s)[5]) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
        };
        constexpr std::uint32_t kCellStart = pack("<td>"), kCellEnd = pack("</td"), kRowEnd = pack("</tr");
        constexpr std::uint32_t kStartCase = 0x00202000, kEndCase = 0x20200000;
        std::size_t i = pos_;
        for (;;) {
            if (i + 16 > n) return 0;
            const std::uint32_t w = word(i);
            if ((w | kEndCase) == kRowEnd && t[i + 4] == '>') break;
            std::string_view title;
            if ((w | kStartCase) == kCellStart) {
                i += 4;
            } else if (((w & 0x00FFFFFF) | kStartCase) == (kCellStart & 0x00FFFFFF) && is_space(t[i + 3])) {
                long colspan = 1, rowspan = 1;
                i = read_attributes(i + 3, true, colspan, rowspan, title);
                if (i >= n || colspan != 1 || rowspan != 1) return 0;
                ++i;
            } else {
                return 0;
            }
            const std::size_t start = i;
            i = plain_text_end(i);
            if (i + 5 > n || (word(i) | kEndCase) != kCellEnd || t[i + 4] != '>') return 0;
            if (!cell(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start), title)) return 0;
            i += 5;
        }
        return i + 5;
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

    void on_start(Tag tag, long colspan, long rowspan, std::string_view title) {
        switch (tag) {
            case Tag::script: skip_raw_text("script"); return;
            case Tag::style: skip_raw_text("style"); return;
            case Tag::table:
                // A table directly inside a table, outside any cell, ends the first one.
                if (!open_.empty() && !open_.back()->cell_open()) close_table();
                open_.push_back(std::make_unique<TableBuilder>(budget_, text_, pos_));
                open_starts_.push_back(tables_started_++);
                return;
            default: break;
        }
        if (open_.empty()) return;
        TableBuilder& t = *open_.back();
        switch (tag) {
            case Tag::tr: t.start_row(); break;
            case Tag::td: t.start_cell(false, colspan, rowspan, title); break;
            case Tag::th: t.start_cell(true, colspan, rowspan, title); break;
            case Tag::thead: t.start_section(true); break;
            case Tag::tbody:
            case Tag::tfoot: t.start_section(false); break;
            default: break;
        }
    }

    void on_end(Tag tag) {
        if (open_.empty()) return;
        TableBuilder& t = *open_.back();
        switch (tag) {
            case Tag::table: close_table(); break;
            case Tag::td:
            case Tag::th: t.close_cell(); break;
            case Tag::tr: t.close_row(); break;
            case Tag::thead:
            case Tag::tbody:
            case Tag::tfoot: t.end_section(); break;
            default: break;
        }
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
    bool plain_cells_;
    std::vector<TableBuilder::RawCell> plain_row_;
    std::size_t row_start_ = 0;  // where the row being read plainly starts
    std::vector<std::pair<std::size_t, ExportTable>> all_;
    std::string decoded_;
    ExportTable best_;
    std::size_t best_cells_ = 0;
    bool found_ = false;
    TextBudget budget_;
    std::string dropped_;  // why a table was dropped
};

}  // namespace

ExportTable read_html(std::string_view bytes, bool plain_cells) {
    std::string storage;
    return HtmlTables(decode_text(bytes, storage), false, plain_cells).read();
}

std::vector<ExportTable> read_html_tables(std::string_view bytes, bool plain_cells) {
    std::string storage;
    return HtmlTables(decode_text(bytes, storage), true, plain_cells).read_all();
}

}  // namespace hv::ingest
