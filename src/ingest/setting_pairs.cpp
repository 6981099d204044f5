#include "ingest/setting_pairs.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.hpp"
#include "ingest/reader_parts.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Whether `a` and `b` hold the same bytes: those of up to sixteen compared as two words each.
bool same_text(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 8 || n > 16) return a == b;
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&a1, a.data() + n - 8, 8);
    std::memcpy(&b1, b.data() + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace

bool parse_setting_pairs(std::string_view text, std::vector<SettingPair>& out) {
    out.clear();
    const char* const t = text.data();
    const std::size_t n = text.size();
    std::size_t piece = 0;                      // where the piece being read starts
    std::size_t eq = std::string_view::npos;   // its first '=', if it has one yet
    // The piece up to `end`: skipped when it is only white space, a pair when it has an '='
    // after a name.
    const auto end_piece = [&](std::size_t end) {
        if (eq == std::string_view::npos) return trimmed(std::string_view(t + piece, end - piece)).empty();
        const std::string_view name = trimmed(std::string_view(t + piece, eq - piece));
        if (name.empty()) return false;
        out.emplace_back(name, trimmed(std::string_view(t + eq + 1, end - eq - 1)));
        return true;
    };
    // Each ';' or '=' at `at`, in order.
    const auto stop = [&](std::size_t at) {
        if (t[at] == '=') {
            if (eq == std::string_view::npos) eq = at;
            return true;
        }
        if (!end_piece(at)) return false;
        piece = at + 1;
        eq = std::string_view::npos;
        return true;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // The stops of sixteen bytes at a time; the last sixteen bytes of the text cover its tail.
    const auto stops = [&](const char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_set1_epi8('=')))));
    };
    if (n >= 16) {
        for (; i <= n - 16; i += 16)
            for (unsigned m = stops(t + i); m != 0; m &= m - 1)
                if (!stop(i + static_cast<unsigned>(std::countr_zero(m)))) return false;
        if (i < n) {
            const std::size_t from = n - 16;
            for (unsigned m = stops(t + from) >> (i - from); m != 0; m &= m - 1)
                if (!stop(i + static_cast<unsigned>(std::countr_zero(m)))) return false;
            i = n;
        }
    }
#endif
    for (; i < n; ++i)
        if ((t[i] == ';' || t[i] == '=') && !stop(i)) return false;
    return end_piece(n) && !out.empty();
}

void SettingColumns::add_row(std::size_t row, const std::vector<SettingPair>& pairs) {
    const auto doc = reinterpret_cast<std::uintptr_t>(document_.data());
    const char* const doc_end = document_.data() + document_.size();
    const bool pieces = ColumnBuild::holds_in_document(document_.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto& [name, value] = pairs[k];
        // Rows usually list the names in the same order: try the k-th column before hashing.
        std::size_t c = k;
        if (c >= names_.size() || !same_text(names_[c], name)) {
            auto [it, inserted] = index_.try_emplace(std::string(name), names_.size());
            if (inserted) {
                // Every new name costs a cell in every row so far: refuse rows of ever new names.
                check_cell_budget(names_.size() + 1, row + 1, present_ + 1);
                names_.emplace_back(name);
                columns_.emplace_back();
                columns_.back().reserve(room_);
            }
            c = it->second;
        }
        // The first value of a name counts: a column that has a cell of this row has it from an
        // earlier pair, of this call or an earlier one.
        ColumnBuild& column = columns_[c];
        if (column.size() > row) continue;
        while (column.size() < row) column.push_missing();
        const auto at = reinterpret_cast<std::uintptr_t>(value.data());
        const bool in_document = at >= doc && at + value.size() <= doc + document_.size();
        if (in_document && pieces && !value.empty()) {
            // Read here, with the number reader inlined.
            double v = NAN;
            const bool number = !column.settled() && read_number<false>(value.data(), value.size(), doc_end, v);
            column.push_read_in_document(static_cast<std::uint32_t>(at - doc), static_cast<std::uint32_t>(value.size()),
                                         number, v);
        } else {
            column.push(value, in_document, document_);
        }
        ++present_;
    }
}

void SettingColumns::reserve(std::size_t rows) {
    room_ = rows;
    for (ColumnBuild& c : columns_) c.reserve(rows);
}

void SettingColumns::drop_first_row() {
    for (ColumnBuild& c : columns_) c.drop_first_row();
}

void SettingColumns::append_to(ExportTable& table) {
    if (names_.empty()) return;
    const std::size_t rows = table.rows();
    check_cell_budget(table.width() + names_.size(), rows, present_ + table.width() * rows);
    std::vector<std::string> names = table.names;
    names.insert(names.end(), names_.begin(), names_.end());
    table.names = unique_column_names(std::move(names));
    for (ColumnBuild& c : columns_) {
        while (c.size() < rows) c.push_missing();
        table.columns.push_back(c.finish(document_));
    }
    names_.clear();
    columns_.clear();
    index_.clear();
}

}  // namespace hv::ingest
