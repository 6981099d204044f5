// Delimited text: one pass splits the text into records and fields, typing each column as it
// goes. A column starts out numeric and stores parsed numbers straight away; the first field
// that is not a number turns it into a text column. When that happens after numbers were
// already stored, their original texts are needed, so such columns are filled by a second
// pass at the end (rare: a column is normally text from its first value on).
//
// Rows with fewer fields than the header are padded with missing cells. Rows with more
// fields keep their extra values in extra columns, named like empty header fields, that are
// missing in the other rows: nothing in the file is dropped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/number_text.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/text_decode.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

struct Field {
    std::size_t begin = 0;  // into the text, or into the scratch buffer when `unescaped`
    std::size_t size = 0;
    bool unescaped = false;
};

class Splitter {
public:
    Splitter(std::string_view text, char sep) : text_(text), sep_(sep) {
        std::memset(stop_, 0, sizeof stop_);
        stop_[static_cast<unsigned char>(sep)] = true;
        stop_[static_cast<unsigned char>('\n')] = true;
        stop_[static_cast<unsigned char>('\r')] = true;
    }

    std::size_t position() const { return pos_; }

    // Reads the next non-blank record into `fields`; false at the end of the text.
    bool next(std::vector<Field>& fields) {
        while (pos_ < text_.size()) {
            fields.clear();
            scratch_.clear();
            std::size_t line_start = pos_;
            read_record(fields);
            if (!is_blank(fields, line_start)) return true;
        }
        return false;
    }

    std::string_view value(const Field& f) const {
        return f.unescaped ? std::string_view(scratch_).substr(f.begin, f.size)
                           : text_.substr(f.begin, f.size);
    }

private:
    // A record of one empty field, or of one field holding only spaces, is a blank line.
    bool is_blank(const std::vector<Field>& fields, std::size_t line_start) const {
        if (fields.size() != 1 || fields[0].unescaped) return false;
        if (line_start < text_.size() && text_[line_start] == '"') return false;
        for (char c : value(fields[0]))
            if (c != ' ' && c != '\t') return false;
        return true;
    }

    void end_line() {
        if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    }

    void read_record(std::vector<Field>& fields) {
        const std::size_t n = text_.size();
        while (true) {
            Field f;
            if (pos_ < n && text_[pos_] == '"') {
                read_quoted(f);
            } else {
                f.begin = pos_;
                while (pos_ < n && !stop_[static_cast<unsigned char>(text_[pos_])]) ++pos_;
                f.size = pos_ - f.begin;
            }
            fields.push_back(f);
            if (fields.size() > MAX_COLUMNS) check_width(fields.size());
            if (pos_ >= n) return;
            if (text_[pos_] == sep_) {
                ++pos_;
                if (pos_ >= n) {  // a trailing separator ends the text with an empty field
                    fields.push_back(Field{pos_, 0, false});
                    return;
                }
                continue;
            }
            end_line();
            return;
        }
    }

    // A field in double quotes; a doubled quote inside stands for one. Characters between the
    // closing quote and the next separator are kept, as written.
    void read_quoted(Field& f) {
        const std::size_t n = text_.size();
        const std::size_t open = pos_;
        std::size_t start = ++pos_;
        bool copied = false;
        std::size_t scratch_begin = scratch_.size();
        while (true) {
            const void* hit = std::memchr(text_.data() + pos_, '"', n - pos_);
            if (!hit) throw_unclosed(open);
            std::size_t q = static_cast<const char*>(hit) - text_.data();
            if (q + 1 < n && text_[q + 1] == '"') {
                scratch_.append(text_.substr(start, q + 1 - start));
                copied = true;
                pos_ = start = q + 2;
                continue;
            }
            pos_ = q + 1;
            std::size_t tail = pos_;
            while (pos_ < n && !stop_[static_cast<unsigned char>(text_[pos_])]) ++pos_;
            if (!copied && tail == pos_) {
                f.begin = start;
                f.size = q - start;
                return;
            }
            scratch_.append(text_.substr(start, q - start));
            scratch_.append(text_.substr(tail, pos_ - tail));
            f.begin = scratch_begin;
            f.size = scratch_.size() - scratch_begin;
            f.unescaped = true;
            return;
        }
    }

    [[noreturn]] void throw_unclosed(std::size_t open) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < open; ++i)
            if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= open || text_[i + 1] != '\n')))
                ++line;
        throw ReadFailure("A quoted field that starts on line " + std::to_string(line) +
                          " is never closed, so the file cannot be split into rows.");
    }

    std::string_view text_;
    char sep_;
    bool stop_[256];
    std::size_t pos_ = 0;
    std::string scratch_;
};

enum class Mode { numeric, text, deferred };

struct ColumnState {
    Mode mode = Mode::numeric;
    Column column;
    bool any_value = false;  // a non-missing cell has been stored
    std::size_t reserve = 0;  // cells reserved for the column, should it start again as text
};

// Upper bound of the number of records, to size the columns once. Each record of `width`
// fields takes at least `width` bytes, which bounds the reservation of wide tables by the size
// of the text rather than by lines times columns.
std::size_t count_records(std::string_view text, std::size_t width) {
    const std::size_t by_size = text.size() / std::max<std::size_t>(width, 1) + 1;
    std::size_t lines = 1;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p)))) {
        ++lines;
        ++p;
    }
    if (lines == 1) {
        for (char c : text) lines += c == '\r';
    }
    return std::min(lines, by_size);
}

// The column becomes a text column, with room for as many cells as it was given before.
void to_text_mode(ColumnState& s) {
    // Only missing cells so far: they stay missing in a text column.
    const std::size_t rows = s.column.size();
    const std::size_t reserve = std::max(rows, s.column.kinds.capacity());
    Column text;
    text.kinds.reserve(reserve);
    text.text_start.reserve(reserve);
    text.text_size.reserve(reserve);
    text.kinds.assign(rows, CellKind::missing);
    text.text_start.assign(rows, 0);
    text.text_size.assign(rows, 0);
    s.column = std::move(text);
    s.mode = Mode::text;
}

void push_text_cell(Column& c, std::string_view v) {
    if (v.empty()) {
        c.kinds.push_back(CellKind::missing);
        c.text_start.push_back(0);
        c.text_size.push_back(0);
        return;
    }
    c.kinds.push_back(CellKind::text);
    c.text_start.push_back(static_cast<std::uint32_t>(c.text_pool.size()));
    c.text_size.push_back(static_cast<std::uint32_t>(v.size()));
    c.text_pool.append(v);
}

void push_number_cell(Column& c, double v) {
    c.kinds.push_back(std::isnan(v) ? CellKind::missing : CellKind::number);
    c.numbers.push_back(v);
}

Column new_numeric_column(std::size_t missing_rows, std::size_t reserve) {
    Column c;
    c.kinds.reserve(reserve);
    c.numbers.reserve(reserve);
    c.kinds.assign(missing_rows, CellKind::missing);
    c.numbers.assign(missing_rows, NAN);
    return c;
}

}  // namespace

char sniff_separator(std::string_view text) {
    std::size_t tabs = 0, commas = 0, semicolons = 0;
    for (char c : text) {
        if (c == '\n' || c == '\r') break;
        tabs += c == '\t';
        commas += c == ',';
        semicolons += c == ';';
    }
    if (tabs > 0 && tabs >= commas) return '\t';
    if (semicolons > commas) return ';';
    return ',';
}

ExportTable read_delimited(std::string_view bytes) {
    std::string storage;
    const std::string_view text = decode_text(bytes, storage);
    if (text.find('\0') != std::string_view::npos)
        throw ReadFailure(
            "The file holds binary data, not delimited text. Export the results as CSV, XLSX "
            "or XML and upload that file.");

    const char sep = sniff_separator(text);
    Splitter split(text, sep);
    std::vector<Field> fields;
    if (!split.next(fields)) throw ReadFailure("The file is empty.");

    std::vector<std::string> names;
    for (const Field& f : fields) names.emplace_back(split.value(f));
    const std::size_t body_start = split.position();

    const std::size_t reserve = count_records(text.substr(body_start), names.size());
    std::vector<ColumnState> cols(names.size());
    for (auto& s : cols) {
        s.column = new_numeric_column(0, reserve);
        s.reserve = reserve;
    }

    std::size_t rows = 0;
    std::size_t present = names.size();  // fields read, for the size guard
    bool any_deferred = false;
    while (split.next(fields)) {
        present += fields.size();
        if (fields.size() > cols.size()) check_cell_budget(fields.size(), rows + 1, present);
        while (cols.size() < fields.size()) {
            cols.emplace_back();
            // Columns beyond the header's are rare and grow as they fill: a reservation for
            // every record in each would multiply the file by its width.
            cols.back().column = new_numeric_column(rows, 0);
            names.emplace_back();
        }
        for (std::size_t i = 0; i < cols.size(); ++i) {
            ColumnState& s = cols[i];
            std::string_view v = i < fields.size() ? split.value(fields[i]) : std::string_view{};
            if (s.mode == Mode::numeric) {
                if (v.empty()) {
                    push_number_cell(s.column, NAN);
                    continue;
                }
                if (auto num = parse_decimal_trimmed(v)) {
                    push_number_cell(s.column, *num);
                    s.any_value = s.any_value || !std::isnan(*num);
                    continue;
                }
                if (s.any_value) {
                    s.mode = Mode::deferred;
                    s.column = Column{};
                    any_deferred = true;
                    continue;
                }
                to_text_mode(s);
            }
            if (s.mode == Mode::text) push_text_cell(s.column, v);
        }
        ++rows;
        // Every row of a wide table once it has more rows than a column's own cost counts, so
        // that short rows under one long row stop early; every 4096th row of a narrow one.
        if ((cols.size() > 256 && rows > 16) || (rows & 0xFFF) == 0)
            check_cell_budget(cols.size(), rows, present);
    }
    check_cell_budget(cols.size(), rows, present);

    if (any_deferred) {
        // Second pass: the texts of the columns that turned out not to be numeric.
        std::vector<std::size_t> deferred;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (cols[i].mode != Mode::deferred) continue;
            cols[i].column.kinds.reserve(cols[i].reserve);
            to_text_mode(cols[i]);
            deferred.push_back(i);
        }
        Splitter again(text, sep);
        again.next(fields);  // the header
        while (again.next(fields)) {
            for (std::size_t i : deferred) {
                std::string_view v = i < fields.size() ? again.value(fields[i]) : std::string_view{};
                push_text_cell(cols[i].column, v);
            }
        }
    }

    ExportTable table;
    table.names = unique_column_names(std::move(names));
    table.columns.reserve(cols.size());
    for (auto& s : cols) {
        table.columns.push_back(std::move(s.column));
    }
    return table;
}

}  // namespace hv::ingest
