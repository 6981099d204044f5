// A column of cells given as texts, typed as they arrive: the HTML reader's table columns and
// the inputs read from title attributes and report lines.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_text.hpp"
#include "core/short_decimal.hpp"
#include "core/table.hpp"
#include "ingest/readers.hpp"

namespace hv::ingest {

// Why a table whose texts would not fit in its columns' bookkeeping is refused.
inline constexpr std::string_view kTooLarge =
    "The table would be far larger than the file: its cells span very many rows or columns.";

// core::parse_decimal_trimmed(std::string_view(s, n), readable_end, out), with the short-number
// reader inlined: the SSSE3 one when `Shuffled` (for callers compiled for it), else the SSE2 one.
template <bool Shuffled>
[[gnu::always_inline]] inline bool read_number(const char* s, std::size_t n, const char* readable_end, double& out) {
    if (readable_end - s >= 32) {
#if defined(HV_SHUFFLED_DECIMALS)
        if (Shuffled ? core::read_short_decimal_shuffled(s, n, out) : core::read_short_decimal(s, n, out)) return true;
#else
        if (core::read_short_decimal(s, n, out)) return true;
#endif
    }
    const std::optional<double> v = core::parse_decimal_trimmed(std::string_view(s, n));
    if (v) out = *v;
    return v.has_value();
}

// One column of a table being read. A cell's text is either a piece of the document itself
// (most cells: their text needed no decoding or folding) or kept in the column's own pool, and
// each cell is read as a number once, as it arrives, so the column's type is known when the
// table closes without reading its cells again. Two arrays per column: the number each cell
// reads as (NaN otherwise), and where its text is, with its size, whose top bit marks a text
// that is not a number; a size of 0 is a missing cell (a text cell is never empty).
class ColumnBuild {
public:
    std::size_t size() const { return pieces_.size() - first_; }
    std::size_t capacity() const { return pieces_.capacity() - first_; }
    void reserve(std::size_t rows) {
        numbers_.reserve(first_ + rows);
        pieces_.reserve(first_ + rows);
    }

    void push_missing() {
        numbers_.push_back(NAN);
        pieces_.push_back({0, 0});
    }

    // A text cell (an empty one is missing); `in_document` when `text` lies in `document`.
    void push(std::string_view text, bool in_document, std::string_view document) {
        if (text.empty()) {
            push_missing();
            return;
        }
        Piece piece;
        piece.size = static_cast<std::uint32_t>(text.size());
        if (in_document && document.size() < kPoolBit) {
            piece.offset = static_cast<std::uint32_t>(text.data() - document.data());
        } else {
            if (pool_.size() + text.size() >= kPoolBit) throw ReadFailure(std::string(kTooLarge));
            piece.offset = static_cast<std::uint32_t>(pool_.size()) | kPoolBit;
            pool_.append(text);
        }
        // A cell in the document is read with the rest of the document readable after it.
        double value = NAN;
        const char* readable_end = in_document ? document.data() + document.size() : text.data() + text.size();
        const bool number = !settled() && read_number<false>(text.data(), text.size(), readable_end, value);
        add(piece, number, value);
    }

    // push(text, true, document) for the non-empty text at `offset` in the document, which
    // `number` and `value` say whether and how it reads as a number (when the column is
    // settled as text, what they say does not count).
    void push_read(std::uint32_t offset, std::uint32_t size, bool number, double value, std::string_view document) {
        if (document.size() >= kPoolBit) {
            push(document.substr(offset, size), true, document);
            return;
        }
        add({offset, size}, number && !settled(), value);
    }

    // push_read for a document shorter than the pool bit (no check).
    void push_read_in_document(std::uint32_t offset, std::uint32_t size, bool number, double value) {
        add({offset, size}, number && !settled(), value);
    }

    // Takes the last cell back.
    void pop_back() {
        if ((pieces_.back().size & kWordBit) != 0) --not_numbers_;
        numbers_.pop_back();
        pieces_.pop_back();
    }

    // Whether a document of `bytes` has its cells kept as pieces of it.
    static bool holds_in_document(std::size_t bytes) { return bytes < kPoolBit; }

    // Whether later cells need no reading as numbers: once the table's header is known, no
    // cell of this column can be the header row, so a text that is not a number settles the
    // column as text.
    bool settled() const { return header_known_ && not_numbers_ > 0; }

    // The table's header is known (from a header row), so its first row is data.
    void header_known() { header_known_ = true; }

    // Whether the cell of `row` is a text that does not read as a number, or one that does.
    bool is_word(std::size_t row) const { return (pieces_[first_ + row].size & kWordBit) != 0; }
    bool is_number(std::size_t row) const { return pieces_[first_ + row].size != 0 && !is_word(row); }

    std::string_view text(std::size_t row, std::string_view document) const {
        const Piece p = pieces_[first_ + row];
        const std::uint32_t size = p.size & ~kWordBit;
        if (p.offset & kPoolBit) return std::string_view(pool_).substr(p.offset & ~kPoolBit, size);
        return document.substr(p.offset, size);
    }

    // Forgets the first row (its slots stay until the column is finished, which moves the
    // numbers up then, in the pass that makes their kinds).
    void drop_first_row() {
        if (size() == 0) return;
        if (is_word(0)) --not_numbers_;
        ++first_;
    }

    // The finished column: numeric when every cell that is not missing reads as a number
    // (a cell that reads as not-a-number is then missing), texts otherwise.
    core::Column finish(std::string_view document) {
        core::Column c;
        const std::size_t n = size();
        c.kinds.resize(n);
        if (not_numbers_ == 0) {
            if (first_ == 0) {
                for (std::size_t r = 0; r < n; ++r)
                    c.kinds[r] = std::isnan(numbers_[r]) ? core::CellKind::missing : core::CellKind::number;
            } else {
                for (std::size_t r = 0; r < n; ++r) {
                    const double v = numbers_[first_ + r];
                    numbers_[r] = v;
                    c.kinds[r] = std::isnan(v) ? core::CellKind::missing : core::CellKind::number;
                }
                numbers_.resize(n);
            }
            // Room reserved for rows that never came is given back.
            if (numbers_.capacity() - n > n / 16 + 64) numbers_.shrink_to_fit();
            c.numbers = std::move(numbers_);
        } else {
            c.text_start.resize(n, 0);
            c.text_size.resize(n, 0);
            for (std::size_t r = 0; r < n; ++r) {
                if (pieces_[first_ + r].size == 0) continue;
                c.kinds[r] = core::CellKind::text;
                const std::string_view t = text(r, document);
                c.text_start[r] = static_cast<std::uint32_t>(c.text_pool.size());
                c.text_size[r] = static_cast<std::uint32_t>(t.size());
                c.text_pool.append(t);
            }
        }
        *this = ColumnBuild();
        return c;
    }

private:
    static constexpr std::uint32_t kPoolBit = std::uint32_t{1} << 31;
    // Of a size: the text does not read as a number. Texts are shorter than kPoolBit bytes.
    static constexpr std::uint32_t kWordBit = std::uint32_t{1} << 31;
    struct Piece {
        std::uint32_t offset, size;  // offset in the document, or in pool_ with kPoolBit set
    };

    void add(Piece piece, bool number, double value) {
        numbers_.push_back(number ? value : NAN);
        if (!number) {
            piece.size |= kWordBit;
            ++not_numbers_;
        }
        pieces_.push_back(piece);
    }

    std::vector<double> numbers_;
    std::vector<Piece> pieces_;
    std::string pool_;
    std::size_t first_ = 0;  // rows dropped from the front
    std::size_t not_numbers_ = 0;
    bool header_known_ = false;
};

}  // namespace hv::ingest
