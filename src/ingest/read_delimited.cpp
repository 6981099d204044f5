// Delimited text: one pass splits the text into records and fields, typing each column as it
// goes. A column starts out numeric and stores parsed numbers straight away; the first field
// that is not a number turns it into a text column. When that happens after numbers were
// already stored, their original texts are needed, so such columns are filled by a second
// pass at the end (rare: a column is normally text from its first value on).
//
// Rows with fewer fields than the header are padded with missing cells. Rows with more
// fields keep their extra values in extra columns, named like empty header fields, that are
// missing in the other rows: nothing in the file is dropped.
//
// A large text is cut at record starts into stretches read on several threads, each typing
// its own columns; joining them gives the table of the one-pass read: a column is numeric
// when it is numeric in every stretch, and otherwise text from the row where the one-pass
// read would have turned it, texts being read again where a stretch cannot supply them. A
// stretch that meets anything the join cannot reproduce exactly (a row wider than the header,
// a malformed record, a size guard that might trip) hands the whole text to the one-pass read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/huge_pages.hpp"
#include "core/number_text.hpp"
#include "core/parallel.hpp"
#include "ingest/delimited_splitter.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/text_decode.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

using delimited::Field;
using delimited::Splitter;

enum class Mode { numeric, text, deferred };

struct ColumnState {
    Mode mode = Mode::numeric;
    Column column;
    bool nan_text = false;   // a non-empty field read as NaN ("nan") while numeric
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
    const std::size_t rows = s.column.numbers.size();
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

// While a column is numeric only its numbers are stored: a cell's kind follows from its number
// (NaN: missing) and is written once the column is complete.
void push_number_cell(Column& c, double v) { c.numbers.push_back(v); }

void settle_kinds(Column& c) {
    c.kinds.resize(c.numbers.size());
    for (std::size_t r = 0; r < c.numbers.size(); ++r)
        c.kinds[r] = std::isnan(c.numbers[r]) ? CellKind::missing : CellKind::number;
}

// Whether a numeric column holds a number that is not missing. Asked once, when the column
// turns to text, rather than tracked cell by cell.
bool holds_number(const Column& c) {
    return std::any_of(c.numbers.begin(), c.numbers.end(), [](double v) { return !std::isnan(v); });
}

Column new_numeric_column(std::size_t missing_rows, std::size_t reserve) {
    Column c;
    reserve_in_huge_pages(c.kinds, reserve);
    reserve_in_huge_pages(c.numbers, reserve);
    c.numbers.assign(missing_rows, NAN);
    return c;
}

// The records of the text between two record starts, typed column by column.
struct Stretch {
    std::size_t begin = 0, end = 0;
    std::vector<ColumnState> cols;
    std::size_t rows = 0;
    std::size_t present = 0;  // fields read
    // The largest width * rows - 2 * present after any of its rows, counted from its start:
    // with the counts before the stretch it tells whether the size guard could have tripped.
    long long peak = std::numeric_limits<long long>::min();
    bool wider = false;  // a record has more fields than the header (read alone: not allowed)
};

// Reads the records of [s.begin, s.end) of `text`. Read `alone`, the stretch is the whole
// body: rows wider than the header add columns and the size guard is applied as it goes,
// starting from the header's `names`; otherwise the stretch stops at a wider row.
void read_stretch(std::string_view text, char sep, Stretch& s, std::vector<std::string>& names, bool alone) {
    Splitter split(text.substr(0, s.end), sep, s.begin);
    const char* readable_end = text.data() + text.size();
    const std::size_t width = names.size();
    const std::size_t reserve = count_records(text.substr(s.begin, s.end - s.begin), width);
    s.cols.resize(width);
    for (auto& c : s.cols) {
        c.column = new_numeric_column(0, reserve);
        c.reserve = reserve;
    }
    s.present = alone ? width : 0;
    std::vector<Field> fields;
    std::size_t rows = 0;
    while (split.next(fields)) {
        s.present += fields.size();
        if (fields.size() > s.cols.size()) {
            if (!alone) {
                s.wider = true;
                return;
            }
            check_cell_budget(fields.size(), rows + 1, s.present);
        }
        while (s.cols.size() < fields.size()) {
            s.cols.emplace_back();
            // Columns beyond the header's are rare and grow as they fill: a reservation for
            // every record in each would multiply the file by its width.
            s.cols.back().column = new_numeric_column(rows, 0);
            names.emplace_back();
        }
        for (std::size_t i = 0; i < s.cols.size(); ++i) {
            ColumnState& c = s.cols[i];
            std::string_view v;
            const char* limit = readable_end;
            if (i < fields.size()) {
                v = split.value(fields[i]);
                if (fields[i].unescaped) limit = v.data() + v.size();
            }
            if (c.mode == Mode::numeric) {
                if (v.empty()) {
                    push_number_cell(c.column, NAN);
                    continue;
                }
                double num;
                if (parse_decimal_trimmed(v, limit, num)) {
                    push_number_cell(c.column, num);
                    if (std::isnan(num)) [[unlikely]]
                        c.nan_text = true;
                    continue;
                }
                if (holds_number(c.column)) {
                    c.mode = Mode::deferred;
                    c.column = Column{};
                    continue;
                }
                to_text_mode(c);
            }
            if (c.mode == Mode::text) push_text_cell(c.column, v);
        }
        ++rows;
        if (alone) {
            // Every row of a wide table once it has more rows than a column's own cost counts,
            // so that short rows under one long row stop early; every 4096th row of a narrow one.
            if ((s.cols.size() > 256 && rows > 16) || (rows & 0xFFF) == 0)
                check_cell_budget(s.cols.size(), rows, s.present);
        } else {
            s.peak = std::max(s.peak, static_cast<long long>(width * rows) -
                                          2 * static_cast<long long>(s.present));
        }
    }
    s.rows = rows;
    if (alone) check_cell_budget(s.cols.size(), rows, s.present);
    for (auto& c : s.cols)
        if (c.mode == Mode::numeric) settle_kinds(c.column);
}

// Reads the texts of the columns `which` of a stretch again, replacing what it holds for them.
void reread_texts(std::string_view text, char sep, Stretch& s, const std::vector<std::size_t>& which) {
    if (which.empty()) return;
    for (std::size_t i : which) {
        s.cols[i].column = Column{};
        s.cols[i].column.kinds.reserve(s.rows);
        to_text_mode(s.cols[i]);
    }
    Splitter again(text.substr(0, s.end), sep, s.begin);
    std::vector<Field> fields;
    while (again.next(fields)) {
        for (std::size_t i : which) {
            std::string_view v = i < fields.size() ? again.value(fields[i]) : std::string_view{};
            push_text_cell(s.cols[i].column, v);
        }
    }
}

// How column `i` joins across stretches, given how each stretch typed it.
struct Join {
    bool numeric = true;
    std::size_t first_text = 0;  // the first stretch where the column is not numeric
};

Join plan_join(const std::vector<Stretch>& parts, std::size_t i, std::vector<std::vector<std::size_t>>& rereads) {
    Join j;
    std::size_t k = 0;
    bool any_value = false;
    while (k < parts.size() && parts[k].cols[i].mode == Mode::numeric) any_value |= holds_number(parts[k++].cols[i].column);
    if (k == parts.size()) return j;
    j.numeric = false;
    j.first_text = k;
    // Numbers stored before the first text: the one-pass read reads the whole column again.
    const bool whole = any_value || parts[k].cols[i].mode == Mode::deferred;
    if (whole) j.first_text = 0;
    for (std::size_t p = whole ? 0 : k + 1; p < parts.size(); ++p) {
        const ColumnState& c = parts[p].cols[i];
        // A stretch that turned to text from missing cells only gives the right texts.
        if (whole || c.mode != Mode::text || c.nan_text) rereads[p].push_back(i);
    }
    return j;
}

// Column `i` of the table from the stretches' columns, which are released as they are used.
Column join_column(std::vector<Stretch>& parts, std::size_t i, const Join& j, std::size_t rows) {
    Column out;
    reserve_in_huge_pages(out.kinds, rows);
    if (j.numeric) {
        reserve_in_huge_pages(out.numbers, rows);
        for (auto& p : parts) {
            Column& c = p.cols[i].column;
            out.kinds.insert(out.kinds.end(), c.kinds.begin(), c.kinds.end());
            out.numbers.insert(out.numbers.end(), c.numbers.begin(), c.numbers.end());
            c = Column{};
        }
        return out;
    }
    std::size_t pool = 0;
    for (std::size_t k = j.first_text; k < parts.size(); ++k) pool += parts[k].cols[i].column.text_pool.size();
    out.text_pool.reserve(pool);
    out.text_start.reserve(rows);
    out.text_size.reserve(rows);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        Column& c = parts[k].cols[i].column;
        if (k < j.first_text) {  // missing cells and NaN only: missing in a text column
            out.kinds.insert(out.kinds.end(), parts[k].rows, CellKind::missing);
            out.text_start.insert(out.text_start.end(), parts[k].rows, 0);
            out.text_size.insert(out.text_size.end(), parts[k].rows, 0);
        } else {
            const auto shift = static_cast<std::uint32_t>(out.text_pool.size());
            out.kinds.insert(out.kinds.end(), c.kinds.begin(), c.kinds.end());
            for (std::size_t r = 0; r < c.kinds.size(); ++r)
                out.text_start.push_back(c.kinds[r] == CellKind::text ? c.text_start[r] + shift : 0);
            out.text_size.insert(out.text_size.end(), c.text_size.begin(), c.text_size.end());
            out.text_pool.append(c.text_pool);
        }
        c = Column{};
    }
    return out;
}

ExportTable make_table(std::vector<std::string> names, std::vector<Column> columns) {
    ExportTable table;
    table.names = unique_column_names(std::move(names));
    table.columns = std::move(columns);
    return table;
}

// The one-pass read of the body.
ExportTable read_whole(std::string_view text, char sep, std::size_t body, std::vector<std::string> names) {
    Stretch s;
    s.begin = body;
    s.end = text.size();
    read_stretch(text, sep, s, names, true);
    std::vector<std::size_t> deferred;
    for (std::size_t i = 0; i < s.cols.size(); ++i)
        if (s.cols[i].mode == Mode::deferred) deferred.push_back(i);
    reread_texts(text, sep, s, deferred);
    std::vector<Column> columns;
    columns.reserve(s.cols.size());
    for (auto& c : s.cols) columns.push_back(std::move(c.column));
    return make_table(std::move(names), std::move(columns));
}

// The stretches read apart and joined; nullopt when the one-pass read must decide.
std::optional<ExportTable> read_stretches(std::string_view text, char sep, const std::vector<std::size_t>& cuts,
                                          const std::vector<std::string>& names, unsigned threads) {
    const std::size_t count = cuts.size() - 1;
    std::vector<Stretch> parts(count);
    std::vector<char> failed(count, 0);
    parallel_for(count, threads, [&](std::size_t k) {
        parts[k].begin = cuts[k];
        parts[k].end = cuts[k + 1];
        std::vector<std::string> own = names;
        try {
            read_stretch(text, sep, parts[k], own, false);
        } catch (const ReadFailure&) {
            failed[k] = 1;
        }
    });
    // The size guard of the one-pass read looks at some rows; here every row is held to it.
    const long long width = static_cast<long long>(names.size());
    constexpr long long kAllowance = 1 << 20;
    long long rows = 0, present = width;
    for (std::size_t k = 0; k < count; ++k) {
        if (failed[k] || parts[k].wider) return std::nullopt;
        if (parts[k].peak > 2 * present + kAllowance - width * (rows + 16)) return std::nullopt;
        rows += static_cast<long long>(parts[k].rows);
        present += static_cast<long long>(parts[k].present);
    }
    check_cell_budget(names.size(), static_cast<std::size_t>(rows), static_cast<std::size_t>(present));

    std::vector<std::vector<std::size_t>> rereads(count);
    std::vector<Join> joins;
    joins.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) joins.push_back(plan_join(parts, i, rereads));
    parallel_for(count, threads, [&](std::size_t k) { reread_texts(text, sep, parts[k], rereads[k]); });
    std::vector<Column> columns(names.size());
    parallel_for(names.size(), threads, [&](std::size_t i) {
        columns[i] = join_column(parts, i, joins[i], static_cast<std::size_t>(rows));
    });
    return make_table(names, std::move(columns));
}

// Stretches below this size are not worth a thread of their own.
constexpr std::size_t kMinChunkBytes = std::size_t{1} << 20;

ExportTable read_text(std::string_view bytes, std::size_t chunk_bytes, unsigned threads) {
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
    const std::size_t body = split.position();
    if (chunk_bytes == 0) {
        const std::size_t span = text.size() - body;
        chunk_bytes = threads < 2 ? span + 1 : std::max(kMinChunkBytes, span / threads + 1);
    }
    const std::vector<std::size_t> cuts = delimited::record_cuts(text, sep, body, chunk_bytes);
    if (cuts.size() > 2)
        if (auto table = read_stretches(text, sep, cuts, names, threads)) return std::move(*table);
    return read_whole(text, sep, body, std::move(names));
}

}  // namespace

// A record start is found by following the quoted fields from `begin` on: only a quote that
// opens a field (after a separator or line break) starts one, and only a quote not doubled ends
// it.
std::vector<std::size_t> delimited::record_cuts(std::string_view text, char sep, std::size_t begin, std::size_t chunk_bytes) {
    const std::size_t n = text.size();
    const auto find_quote = [&](std::size_t p) {
        const void* hit = p < n ? std::memchr(text.data() + p, '"', n - p) : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
    };
    const auto opens_field = [&](std::size_t q) {
        return q == 0 || text[q - 1] == sep || text[q - 1] == '\n' || text[q - 1] == '\r';
    };
    std::vector<std::size_t> cuts{begin};
    std::size_t pos = begin;  // outside any quoted field
    std::size_t quote = find_quote(pos);
    for (std::size_t target = begin + chunk_bytes; target < n && pos < n; target += chunk_bytes) {
        if (target <= pos) continue;
        std::size_t start = n;
        while (true) {
            if (quote < pos) quote = find_quote(pos);
            // Between `pos` and the next quote every line break ends a record.
            std::size_t i = std::max(pos, target - 1);
            while (i < quote && text[i] != '\n' && text[i] != '\r') ++i;
            if (i < quote) {
                start = i + 1;
                if (text[i] == '\r' && start < n && text[start] == '\n') ++start;
                break;
            }
            if (quote >= n) break;
            if (!opens_field(quote)) {
                pos = quote + 1;  // a quote inside a field stands for itself
                continue;
            }
            std::size_t close = find_quote(quote + 1);
            while (close + 1 < n && text[close + 1] == '"') close = find_quote(close + 2);
            if (close >= n) break;  // never closed: the rest stays one stretch
            pos = close + 1;
        }
        pos = start;
        if (start >= n) break;
        cuts.push_back(start);
    }
    cuts.push_back(n);
    return cuts;
}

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
    return read_text(bytes, 0, available_processors());
}

ExportTable read_delimited_in_chunks(std::string_view bytes, std::size_t chunk_bytes, unsigned threads) {
    return read_text(bytes, std::max<std::size_t>(chunk_bytes, 1), resolve_threads(threads));
}

}  // namespace hv::ingest
