// The MetaTrader 4 optimisation report saved as text: a title block (report name, expert,
// Symbol, Period, Model, ...), a header line of column names, then one line per pass of
// right-aligned numbers followed by the pass's inputs as "name=value;" pairs:
//
//     Pass  Profit Total trades Profit factor ... Drawdown %
//       82   97.53          544          1.02 ...       1.75 Fast=4; Slow=22;
//
// Column names may hold single spaces ("Total trades") and are separated by single spaces
// too, so the header is split where the numbers below it end: each name ends where its
// column's numbers end. The table reads the same as the HTML form of the report.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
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

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::size_t kHeaderSearchLines = 200;
constexpr std::size_t kHeadBytes = 1 << 16;

struct Word {
    std::size_t begin, end;  // byte offsets within the line
};

void words_of(std::string_view line, std::vector<Word>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_ascii_space(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t b = i;
        while (i < line.size() && !is_ascii_space(line[i])) ++i;
        words.push_back({b, i});
    }
}

// One pass line: its leading numbers (as written, with where each ends) and its inputs.
struct PassLine {
    std::vector<Word> words;  // scratch
    std::vector<std::string_view> numbers;
    std::vector<std::size_t> ends;
    std::vector<SettingPair> pairs;
};

// At least two numbers, then nothing or a "name=value;" list.
bool read_pass_line(std::string_view line, PassLine& out) {
    out.numbers.clear();
    out.ends.clear();
    out.pairs.clear();
    words_of(line, out.words);
    const std::vector<Word>& words = out.words;
    std::size_t k = 0;
    for (; k < words.size(); ++k) {
        std::string_view w = line.substr(words[k].begin, words[k].end - words[k].begin);
        if (!parse_decimal(w)) break;
        out.numbers.push_back(w);
        out.ends.push_back(words[k].end);
    }
    if (out.numbers.size() < 2) return false;
    if (k == words.size()) return true;
    return parse_setting_pairs(line.substr(words[k].begin), out.pairs);
}

// The lines of a text one at a time (line feed, carriage return or both end a line).
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line and its 1-based number; false at the end of the text.
    bool next(std::string_view& line, std::size_t& number) {
        if (pos_ >= text_.size()) return false;
        const std::size_t e = line_end(pos_);
        line = text_.substr(pos_, e - pos_);
        pos_ = e + (e + 1 < text_.size() && text_[e] == '\r' && text_[e + 1] == '\n' ? 2 : 1);
        number = ++count_;
        return true;
    }

private:
    // The first '\r' or '\n' from `i` on, or the end of the text; sixteen bytes at a time.
    std::size_t line_end(std::size_t i) const {
        const char* const t = text_.data();
        const std::size_t n = text_.size();
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
            if (ends != 0) return i + static_cast<unsigned>(std::countr_zero(ends));
        }
#endif
        for (; i < n; ++i)
            if (t[i] == '\n' || t[i] == '\r') return i;
        return n;
    }

    std::string_view text_;
    std::size_t pos_ = 0, count_ = 0;
};

bool is_blank(std::string_view line) {
    for (char c : line)
        if (!is_ascii_space(c)) return false;
    return true;
}

std::string joined(std::string_view line, const std::vector<Word>& words, std::size_t from,
                   std::size_t to) {
    return std::string(line.substr(words[from].begin, words[to - 1].end - words[from].begin));
}

// The header split into `n` names: by runs of two or more spaces when that gives n names;
// else each name ends where its column's numbers end (`ends`, from the first pass line);
// else one word per name. Empty when none of these gives n non-empty names.
std::vector<std::string> split_header(std::string_view line, const std::vector<std::size_t>& ends) {
    const std::size_t n = ends.size();
    std::vector<Word> words;
    words_of(line, words);
    std::vector<std::string> names;
    for (std::size_t a = 0; a < words.size();) {
        std::size_t b = a + 1;
        while (b < words.size() && words[b].begin - words[b - 1].end < 2) ++b;
        names.push_back(joined(line, words, a, b));
        a = b;
    }
    if (names.size() == n) return names;

    names.assign(n, std::string());
    std::size_t column = 0, first = 0;
    bool ok = true;
    for (std::size_t w = 0; w < words.size() && ok; ++w) {
        while (column + 1 < n && words[w].end > ends[column]) {
            if (w == first) ok = false;  // a column without a name
            else names[column] = joined(line, words, first, w);
            first = w;
            ++column;
        }
    }
    if (ok && first < words.size() && column + 1 == n) {
        names[column] = joined(line, words, first, words.size());
        return names;
    }

    if (words.size() != n) return {};
    names.clear();
    for (const Word& w : words) names.emplace_back(line.substr(w.begin, w.end - w.begin));
    return names;
}

#if defined(__SSE2__)
// The bits of the sixteen bytes at `p` that are ASCII white space (' ', '\t' to '\r').
inline unsigned space_bits(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i below = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(below, _mm_set1_epi8(4)), below);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))));
}
#endif

// The first byte from `p` on that is (`space`) or is not white space, or `end`; sixteen bytes
// at a time while they lie before `readable_end`.
template <bool space>
const char* find_space_or_not(const char* p, const char* end, const char* readable_end) {
#if defined(__SSE2__)
    while (readable_end - p >= 16) {
        const unsigned bits = space ? space_bits(p) : ~space_bits(p) & 0xFFFFu;
        if (bits != 0) return std::min(p + std::countr_zero(bits), end);
        p += 16;
        if (p >= end) return end;
    }
#endif
    while (p < end && is_ascii_space(*p) != space) ++p;
    return p;
}

// The pass lines from `line` (line `number`) on, each split as read_pass_line splits it, onto
// `columns` (the numbers, one per column: numeric columns, a NaN a missing cell, as typing
// their texts would give) and `settings` (the inputs), until the first line that is not a pass
// line. Each word is read as a number once, with the inline reader `Shuffled` picks.
template <bool Shuffled>
void read_passes(Lines& lines, std::string_view line, std::size_t number, std::string_view text,
                 std::vector<Column>& columns, SettingColumns& settings) {
    const std::size_t n = columns.size();
    const char* const text_end = text.data() + text.size();
    std::vector<double> values(n);
    std::size_t rows = 0;
    do {
        const char* p = line.data();
        const char* const end = p + line.size();
        std::size_t count = 0;
        const char* rest = nullptr;  // the first word that is not a number, and all after it
        while (true) {
            p = find_space_or_not<false>(p, end, text_end);
            if (p == end) break;
            const char* const word = p;
            p = find_space_or_not<true>(p, end, text_end);
            double v;
            if (!read_number<Shuffled>(word, static_cast<std::size_t>(p - word), text_end, v)) {
                rest = word;
                break;
            }
            if (count < n) values[count] = v;
            ++count;
        }
        if (count == 0 && !rest) continue;  // a blank line
        // The table ends where the passes end.
        if (count < 2) break;
        if (rest && !settings.read_text(std::string_view(rest, static_cast<std::size_t>(end - rest)))) break;
        if (count != n)
            throw ReadFailure("Line " + std::to_string(number) + " of the report holds " + std::to_string(count) +
                              " values where the header names " + std::to_string(n) + " columns.");
        for (std::size_t c = 0; c < n; ++c) {
            columns[c].kinds.push_back(std::isnan(values[c]) ? CellKind::missing : CellKind::number);
            columns[c].numbers.push_back(values[c]);
        }
        if (rest) settings.add_read(rows);
        ++rows;
    } while (lines.next(line, number));
}
#if defined(HV_SHUFFLED_DECIMALS)
[[gnu::target("ssse3"), gnu::flatten]] void read_passes_shuffled(Lines& lines, std::string_view line,
                                                                 std::size_t number, std::string_view text,
                                                                 std::vector<Column>& columns,
                                                                 SettingColumns& settings) {
    read_passes<true>(lines, line, number, text, columns, settings);
}
#endif

}  // namespace

std::optional<ExportTable> read_report_text(std::string_view bytes) {
    // The first pass line carries "name=value" inputs near the top; text without an '=' there
    // is not decoded a second time.
    if (bytes.substr(0, kHeadBytes).find('=') == std::string_view::npos) return std::nullopt;
    std::string storage;
    const std::string_view text = decode_text(bytes, storage);
    Lines lines(text);

    // The header: a line that is not itself a pass line, followed (after blank lines) by a
    // pass line that carries inputs. Only the first lines are searched, so other text costs
    // little.
    PassLine pass;
    std::vector<std::string> names;
    std::string_view line, previous;
    std::size_t number = 0;
    while (names.empty() && lines.next(line, number) && number <= kHeaderSearchLines) {
        if (is_blank(line)) continue;
        if (!read_pass_line(line, pass)) {
            previous = line;
            continue;
        }
        if (!pass.pairs.empty() && !previous.empty()) names = split_header(previous, pass.ends);
        previous = {};
    }
    if (names.empty()) return std::nullopt;

    const std::size_t n = names.size();
    std::vector<Column> columns(n);
    SettingColumns settings(text);
    // Room for about as many rows as lines like the first fit in the rest of the text.
    const std::size_t line_bytes = std::max(line.size() + 1, 2 * n);
    const std::size_t rows_ahead = (text.size() - static_cast<std::size_t>(line.data() - text.data())) / line_bytes;
    const std::size_t room = rows_ahead + rows_ahead / 16 + 16;
    for (Column& c : columns) {
        c.kinds.reserve(room);
        c.numbers.reserve(room);
    }
    settings.reserve(room);
#if defined(HV_SHUFFLED_DECIMALS)
    if (supports_shuffled_decimals()) read_passes_shuffled(lines, line, number, text, columns, settings);
    else read_passes<false>(lines, line, number, text, columns, settings);
#else
    read_passes<false>(lines, line, number, text, columns, settings);
#endif
    ExportTable table;
    table.names = unique_column_names(std::move(names));
    table.columns = std::move(columns);
    settings.append_to(table);
    return table;
}

}  // namespace hv::ingest
