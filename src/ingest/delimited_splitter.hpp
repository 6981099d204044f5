// Splitting delimited text into records and fields. A field that starts with a double quote
// runs to the closing quote (a doubled quote inside stands for one) and may hold separators
// and line breaks; any other field runs to the next separator or line break, quotes included.
// Records end at LF, CR or CR LF.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ingest/reader_parts.hpp"

namespace hv::ingest::delimited {

struct Field {
    std::size_t begin = 0;  // into the text, or into the scratch buffer when `unescaped`
    std::size_t size = 0;
    bool unescaped = false;
};

// Bit i set when byte i of the 64 at `p` is the separator, CR, LF or a double quote.
inline std::uint64_t stops_in_block(const char* p, char sep) {
#if defined(__SSE2__)
    const __m128i s = _mm_set1_epi8(sep), quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, s), _mm_cmpeq_epi8(x, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
        bits |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit))) << (16 * i);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) {
        const char c = p[i];
        if (c == sep || c == '"' || c == '\n' || c == '\r') bits |= std::uint64_t{1} << i;
    }
    return bits;
#endif
}

// Finds the bytes that can end or open a field (the separator, CR, LF and the double quote),
// 64 bytes at a time: a bit mask per block, so that finding the end of a field costs the same
// whatever its length. Asked for the stops in order, it takes them one by one off the mask.
class StopFinder {
public:
    StopFinder(std::string_view text, char sep) : text_(text), sep_(sep) {}

    // The first position at or after `p` holding a separator, CR, LF or quote; the size of the
    // text when there is none.
    std::size_t next(std::size_t p) {
        const std::size_t n = text_.size();
        if (p >= n) return n;
        if (p != expected_) seek(p);
        while (bits_ == 0) {
            block_ += 64;
            if (block_ >= n) {
                expected_ = n;
                return n;
            }
            load();
        }
        const std::size_t q = block_ + static_cast<std::size_t>(std::countr_zero(bits_));
        bits_ &= bits_ - 1;
        expected_ = q + 1;
        return q;
    }

private:
    void seek(std::size_t p) {
        block_ = p & ~std::size_t{63};
        load();
        bits_ &= ~std::uint64_t{0} << (p - block_);
    }

    void load() {
        const std::size_t left = text_.size() - block_;
        if (left >= 64) {
            bits_ = stops_in_block(text_.data() + block_, sep_);
            return;
        }
        char tail[64] = {};
        std::memcpy(tail, text_.data() + block_, left);
        bits_ = stops_in_block(tail, sep_) & ((std::uint64_t{1} << left) - 1);
    }

    std::string_view text_;
    char sep_;
    std::size_t block_ = 0;
    std::uint64_t bits_ = 0;                  // the stops of the block not yet handed out
    std::size_t expected_ = ~std::size_t{0};  // where the next call continues without a seek
};

// The records of `text` from position `begin` on (a record start). Positions, and the line
// numbers in messages, count from the start of `text`.
class Splitter {
public:
    Splitter(std::string_view text, char sep, std::size_t begin = 0)
        : text_(text), sep_(sep), stops_(text, sep), pos_(begin) {}

    std::size_t position() const { return pos_; }

    // Goes on from `p`, a record start at or after the position, as when the records between
    // them were read by someone else.
    void resume_at(std::size_t p) { pos_ = p; }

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
        return std::string_view((f.unescaped ? scratch_.data() : text_.data()) + f.begin, f.size);
    }

private:
    static bool is_line_end(char c) { return c == '\n' || c == '\r'; }

    // A record of one empty field, or of one field holding only spaces, is a blank line.
    bool is_blank(const std::vector<Field>& fields, std::size_t line_start) const {
        if (fields.size() != 1 || fields[0].unescaped) return false;
        if (line_start < text_.size() && text_[line_start] == '"') return false;
        for (char c : value(fields[0]))
            if (c != ' ' && c != '\t') return false;
        return true;
    }

    // Steps over the line break at `pos_` (LF, CR or CR LF), a stop the finder has handed out.
    void end_line() {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
            pos_ = stops_.next(pos_ + 1);  // the LF, taken off the finder too
        ++pos_;
    }

    // The end of an unquoted stretch starting at `p`: the next separator or line break.
    std::size_t stretch_end(std::size_t p) {
        std::size_t q = stops_.next(p);
        while (q < text_.size() && text_[q] == '"') q = stops_.next(q + 1);
        return q;
    }

    void read_record(std::vector<Field>& fields) {
        const std::size_t n = text_.size();
        while (true) {
            Field f;
            if (pos_ < n && text_[pos_] == '"') {
                read_quoted(f);
            } else {
                f.begin = pos_;
                pos_ = stretch_end(pos_);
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
            pos_ = stretch_end(pos_);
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
    StopFinder stops_;
    std::size_t pos_;
    std::string scratch_;
};

// Where stretches of `text` start: `begin` (a record start), then the first record start at or
// after every multiple of `chunk_bytes` past it (at most one cut per record), then the size of
// the text. No cut falls inside a quoted field. The first quote is looked for on up to `threads`
// threads (0 = all processors); the cuts do not depend on their number.
std::vector<std::size_t> record_cuts(std::string_view text, char sep, std::size_t begin, std::size_t chunk_bytes,
                                     unsigned threads = 1);

}  // namespace hv::ingest::delimited
