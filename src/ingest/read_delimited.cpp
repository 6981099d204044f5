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
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/huge_pages.hpp"
#include "core/number_text.hpp"
#include "core/short_decimal.hpp"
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

// The LF bytes of `text`, sixteen at a time.
std::size_t count_line_feeds(std::string_view text) {
    std::size_t count = 0, i = 0;
    const std::size_t n = text.size();
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (i + 16 <= n) {
        // Per-byte counts of up to 255 blocks, then summed.
        __m128i counts = _mm_setzero_si128();
        const std::size_t stop = std::min(n - 15, i + 255 * 16);
        for (; i < stop; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(x, lf));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < n; ++i) count += text[i] == '\n';
    return count;
}

// Upper bound of the number of records, to size the columns once. Each record of `width`
// fields takes at least `width` bytes, which bounds the reservation of wide tables by the size
// of the text rather than by lines times columns.
std::size_t count_records(std::string_view text, std::size_t width) {
    const std::size_t by_size = text.size() / std::max<std::size_t>(width, 1) + 1;
    std::size_t lines = 1 + count_line_feeds(text);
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

// In a numeric column a cell's kind follows from its number: NaN is missing.
CellKind number_kind(double v) { return v == v ? CellKind::number : CellKind::missing; }

void push_number_cell(Column& c, double v) {
    c.numbers.push_back(v);
    c.kinds.push_back(number_kind(v));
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
    c.kinds.assign(missing_rows, CellKind::missing);
    return c;
}

// The records of the text between two record starts, typed column by column.
struct Stretch {
    std::size_t begin = 0, end = 0;
    std::size_t room = 0;  // rows reserved in each column: at least as many as it has records
    std::vector<ColumnState> cols;
    std::size_t rows = 0;
    std::size_t present = 0;  // fields read
    // The largest width * rows - 2 * present after any of its rows, counted from its start:
    // with the counts before the stretch it tells whether the size guard could have tripped.
    long long peak = std::numeric_limits<long long>::min();
    bool wider = false;  // a record has more fields than the header (read alone: not allowed)
};

// The size guard after row `rows` of a stretch of `width` header columns. Read alone: every
// row of a wide table once it has more rows than a column's own cost counts, so that short
// rows under one long row stop early, and every 4096th row of a narrow one. Otherwise the
// largest excess is kept for the join to judge.
void end_row(Stretch& s, std::size_t rows, std::size_t width, bool alone) {
    if (alone) {
        if ((s.cols.size() > 256 && rows > 16) || (rows & 0xFFF) == 0)
            check_cell_budget(s.cols.size(), rows, s.present);
    } else {
        s.peak = std::max(s.peak, static_cast<long long>(width * rows) - 2 * static_cast<long long>(s.present));
    }
}

// Plain records: one field per column, no quote anywhere, a line break at the end, and in each
// numeric column a number or nothing. They are nearly every record of an export, so they are
// read by a loop of their own that takes the stops straight off each 64-byte block's mask,
// knows every column's mode, reads short numbers inline and writes the cells into room made
// in the columns beforehand. The first record that is not plain is left to the splitter,
// which reads it (and turns a column to text, adds columns, ...) exactly as it reads any.
class PlainRecords {
public:
    explicit PlainRecords(bool usable) : usable_(usable) {}

    // Whether to try at this record: not for a single column (its blank lines are the
    // splitter's), and less and less often while tries take few records.
    bool worth_trying() {
        if (!usable_) return false;
        if (wait_ == 0) return true;
        --wait_;
        return false;
    }

    // Reads the plain records from `pos`, a record start, on; returns the start of the first
    // record it leaves (the end of the stretch when there is none).
    std::size_t read(std::string_view text, char sep, std::size_t pos, Stretch& s, std::size_t& rows,
                     std::size_t width, bool alone) {
        const std::size_t start_rows = rows;
        pos = read_records(text, sep, pos, s, rows, width, alone);
        // A try that takes few records costs about as much as those records: back off.
        if (rows - start_rows < 4) {
            backoff_ = std::min<std::size_t>(2 * backoff_ + 1, 1024);
            wait_ = backoff_;
        } else {
            backoff_ = 0;
        }
        return pos;
    }

private:
    struct Lane {
        Mode mode;
        double* numbers;  // the room of a numeric column, from its first row of this try
        CellKind* kinds;
        std::string_view span;  // the field of a text column in the record being read
    };

    // Room for up to `room` rows from row `base` in the numeric columns, at least `used` + 1:
    // their arrays grown, within the reservation while it has space, and the lanes pointed at
    // them. Returns the room made.
    std::size_t make_room(Stretch& s, std::size_t base, std::size_t used, std::size_t room) {
        std::size_t reserved = ~std::size_t{0};
        for (std::size_t i = 0; i < lanes_.size(); ++i)
            if (lanes_[i].mode == Mode::numeric) reserved = std::min(reserved, s.cols[i].column.numbers.capacity());
        if (reserved > base + used) room = std::min(room, reserved - base);
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            if (lanes_[i].mode != Mode::numeric) continue;
            Column& c = s.cols[i].column;
            c.numbers.resize(base + room);
            c.kinds.resize(base + room);
            lanes_[i].numbers = c.numbers.data() + base;
            lanes_[i].kinds = c.kinds.data() + base;
        }
        return room;
    }

    // Cuts the numeric columns back to the `used` rows from `base`.
    void trim_room(Stretch& s, std::size_t base, std::size_t used) {
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            if (lanes_[i].mode != Mode::numeric) continue;
            s.cols[i].column.numbers.resize(base + used);
            s.cols[i].column.kinds.resize(base + used);
        }
    }

    std::size_t read_records(std::string_view text, char sep, std::size_t pos, Stretch& s, std::size_t& rows,
                             std::size_t width, bool alone) {
#if defined(HV_SHUFFLED_DECIMALS)
        if (supports_shuffled_decimals()) return read_records_shuffled(text, sep, pos, s, rows, width, alone);
#endif
        // The separator as a constant of the loop: one register fewer in a loop short of them.
        switch (sep) {
            case ',':
                return read_records_with<',', false>(text, pos, s, rows, width, alone);
            case ';':
                return read_records_with<';', false>(text, pos, s, rows, width, alone);
            case '\t':
                return read_records_with<'\t', false>(text, pos, s, rows, width, alone);
            default:
                return pos;
        }
    }

#if defined(HV_SHUFFLED_DECIMALS)
    // The loop compiled for SSSE3, with the number reader made for it inlined.
    [[gnu::target("ssse3"), gnu::flatten]] std::size_t read_records_shuffled(std::string_view text, char sep,
                                                                            std::size_t pos, Stretch& s,
                                                                            std::size_t& rows, std::size_t width,
                                                                            bool alone) {
        switch (sep) {
            case ',':
                return read_records_with<',', true>(text, pos, s, rows, width, alone);
            case ';':
                return read_records_with<';', true>(text, pos, s, rows, width, alone);
            case '\t':
                return read_records_with<'\t', true>(text, pos, s, rows, width, alone);
            default:
                return pos;
        }
    }
#endif

    template <char Sep, bool Shuffled>
    std::size_t read_records_with(std::string_view text, std::size_t pos, Stretch& s, std::size_t& rows,
                                  std::size_t width, bool alone) {
        const char* t = text.data();
        const std::size_t n = text.size();
        // Only blocks followed by 64 more bytes are scanned, so that every field read here has
        // the 32 bytes after its start that the inline number reader loads.
        if (n < 128 || (pos & ~std::size_t{63}) > n - 128 || pos >= s.end) return pos;
        const char* const last_block = t + (n - 128);
        const std::size_t w = s.cols.size();
        lanes_.resize(w);
        text_columns_.clear();
        for (std::size_t i = 0; i < w; ++i) {
            lanes_[i].mode = s.cols[i].mode;
            lanes_[i].span = {};
            if (lanes_[i].mode == Mode::text) text_columns_.push_back(i);
        }
        const std::size_t base = rows;
        std::size_t batch = 16, r = 0;
        std::size_t room = make_room(s, base, r, batch);

        const char* block = t + (pos & ~std::size_t{63});
        std::uint64_t bits = delimited::stops_in_block(block, Sep) & (~std::uint64_t{0} << (pos & 63));
        const char* const stretch_end = t + s.end;
        const char* record = t + pos;
        // The next stop; null past the last block this loop may scan.
        const auto next_stop = [&]() -> const char* {
            while (bits == 0) {
                if (block >= last_block) return nullptr;
                block += 64;
                bits = delimited::stops_in_block(block, Sep);
            }
            const char* stop = block + static_cast<unsigned>(std::countr_zero(bits));
            bits &= bits - 1;
            return stop;
        };
        // The field [f, end) of the lane's column; false when it makes the record not plain.
        const auto take = [&](Lane& lane, const char* f, const char* end) {
            if (lane.mode == Mode::numeric) {
                double v;
                bool short_plain;
#if defined(HV_SHUFFLED_DECIMALS)
                if constexpr (Shuffled) short_plain = read_short_decimal_shuffled(f, static_cast<std::size_t>(end - f), v);
                else
#endif
                    short_plain = read_short_decimal(f, static_cast<std::size_t>(end - f), v);
                if (short_plain) [[likely]] {
                    lane.numbers[r] = v;
                    lane.kinds[r] = CellKind::number;
                    return true;
                }
                return take_other_number(s, static_cast<std::size_t>(&lane - lanes_.data()), lane, r, f, end);
            }
            if (lane.mode == Mode::text) lane.span = std::string_view(f, static_cast<std::size_t>(end - f));
            return true;
        };
        while (record < stretch_end) {
            if (r == room) {
                batch = std::min<std::size_t>(2 * batch, 512);
                room = make_room(s, base, r, r + batch);
            }
            const char* p = record;  // the field's start
            const char* e;           // its end: the stop after it
            Lane* const last_lane = lanes_.data() + (w - 1);
            for (Lane* lane = lanes_.data(); lane != last_lane; ++lane) {
                if (!(e = next_stop()) || *e != Sep || !take(*lane, p, e)) goto leave;
                p = e + 1;
            }
            if (!(e = next_stop()) || (*e != '\n' && *e != '\r') || !take(*last_lane, p, e)) goto leave;
            p = e + 1;
            if (*e == '\r' && e[1] == '\n') {  // the LF, the next stop
                if (bits == 0) {
                    if (block >= last_block) goto leave;
                    block += 64;
                    bits = delimited::stops_in_block(block, Sep);
                }
                bits &= bits - 1;
                ++p;
            }
            for (std::size_t c : text_columns_) push_text_cell(s.cols[c].column, lanes_[c].span);
            ++r;
            s.present += w;
            end_row(s, ++rows, width, alone);
            record = p;
        }
    leave:
        trim_room(s, base, r);
        return static_cast<std::size_t>(record - t);
    }

    // A numeric field [p, e) that is not a short plain decimal: empty (missing), another form
    // of number, or not a number (false: the record is left to the splitter, which turns the
    // column to text).
    static bool take_other_number(Stretch& s, std::size_t column, Lane& lane, std::size_t r, const char* p,
                                  const char* e) {
        double v = NAN;
        if (e != p) {
            const std::optional<double> number = parse_decimal_trimmed(std::string_view(p, static_cast<std::size_t>(e - p)));
            if (!number) return false;
            v = *number;
            if (std::isnan(v)) s.cols[column].nan_text = true;
        }
        lane.numbers[r] = v;
        lane.kinds[r] = number_kind(v);
        return true;
    }

    bool usable_;
    std::size_t backoff_ = 0, wait_ = 0;
    std::vector<Lane> lanes_;
    std::vector<std::size_t> text_columns_;
};

// Reads the records of [s.begin, s.end) of `text`. Read `alone`, the stretch is the whole
// body: rows wider than the header add columns and the size guard is applied as it goes,
// starting from the header's `names`; otherwise the stretch stops at a wider row.
void read_stretch(std::string_view text, char sep, Stretch& s, std::vector<std::string>& names, bool alone) {
    Splitter split(text.substr(0, s.end), sep, s.begin);
    const char* readable_end = text.data() + text.size();
    const std::size_t width = names.size();
    const std::size_t reserve = s.room;
    s.cols.resize(width);
    for (auto& c : s.cols) {
        c.column = new_numeric_column(0, reserve);
        c.reserve = reserve;
    }
    s.present = alone ? width : 0;
    std::vector<Field> fields;
    std::size_t rows = 0;
    PlainRecords plain(width >= 2);
    while (true) {
        if (plain.worth_trying()) split.resume_at(plain.read(text, sep, split.position(), s, rows, width, alone));
        if (!split.next(fields)) break;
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
        end_row(s, ++rows, width, alone);
    }
    s.rows = rows;
    if (alone) check_cell_budget(s.cols.size(), rows, s.present);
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
    if (j.numeric) {
        Column out = std::move(parts[0].cols[i].column);  // with room for every row
        for (std::size_t k = 1; k < parts.size(); ++k) {
            Column& c = parts[k].cols[i].column;
            out.kinds.insert(out.kinds.end(), c.kinds.begin(), c.kinds.end());
            out.numbers.insert(out.numbers.end(), c.numbers.begin(), c.numbers.end());
            c = Column{};
        }
        return out;
    }
    Column out;
    reserve_in_huge_pages(out.kinds, rows);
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
    s.room = count_records(text.substr(body), names.size());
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
        parts[k].room = count_records(text.substr(cuts[k], cuts[k + 1] - cuts[k]), names.size());
    });
    // The first stretch's numeric columns have room for every record: the join keeps them and
    // appends the other stretches' cells, instead of copying every column once more.
    for (std::size_t k = 1; k < count; ++k) parts[0].room += parts[k].room;
    parallel_for(count, threads, [&](std::size_t k) {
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
    // Plain ASCII (nearly every export) is its own text and holds no zero byte: one pass,
    // pieces side by side, in place of the decoding's and the zero byte's.
    std::string storage;
    const bool plain = is_plain_ascii(bytes, threads);
    const std::string_view text = plain ? bytes : decode_text(bytes, storage);
    if (!plain && text.find('\0') != std::string_view::npos)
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
    const std::vector<std::size_t> cuts = delimited::record_cuts(text, sep, body, chunk_bytes, threads);
    if (cuts.size() > 2)
        if (auto table = read_stretches(text, sep, cuts, names, threads)) return std::move(*table);
    return read_whole(text, sep, body, std::move(names));
}

// The first quote at or after `from`, or the size of the text. The first megabyte is searched
// alone (a quoted export has quotes early); the rest, which a text without quotes is searched
// through to its end, in pieces side by side.
std::size_t first_quote(std::string_view text, std::size_t from, unsigned threads) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::size_t n = text.size();
    const auto in = [&](std::size_t b, std::size_t e) {
        const void* hit = b < e ? std::memchr(text.data() + b, '"', e - b) : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
    };
    if (from >= n) return n;
    const std::size_t head = std::min(n, from + kPiece);
    if (const std::size_t q = in(from, head); q < n || head == n) return q;
    const std::size_t pieces = (n - head + kPiece - 1) / kPiece;
    std::vector<std::size_t> hit(pieces, n);
    parallel_for(pieces, threads, [&](std::size_t k) {
        const std::size_t b = head + k * kPiece;
        hit[k] = in(b, std::min(n, b + kPiece));
    });
    return *std::min_element(hit.begin(), hit.end());
}

}  // namespace

// A record start is found by following the quoted fields from `begin` on: only a quote that
// opens a field (after a separator or line break) starts one, and only a quote not doubled ends
// it.
std::vector<std::size_t> delimited::record_cuts(std::string_view text, char sep, std::size_t begin, std::size_t chunk_bytes,
                                                unsigned threads) {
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
    std::size_t quote = first_quote(text, pos, threads);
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
