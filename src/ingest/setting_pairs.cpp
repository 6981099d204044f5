#include "ingest/setting_pairs.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.hpp"
#include "core/short_decimal.hpp"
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
        push_value<false>(column, value);
        ++present_;
    }
}

template <bool Shuffled>
[[gnu::always_inline]] inline void SettingColumns::push_value(ColumnBuild& column, std::string_view value) {
    const auto doc = reinterpret_cast<std::uintptr_t>(document_.data());
    const auto at = reinterpret_cast<std::uintptr_t>(value.data());
    const bool in_document = at >= doc && at + value.size() <= doc + document_.size();
    if (in_document && ColumnBuild::holds_in_document(document_.size()) && !value.empty()) {
        // Read here, with the number reader inlined.
        double v = NAN;
        const bool number = !column.settled() &&
                            read_number<Shuffled>(value.data(), value.size(), document_.data() + document_.size(), v);
        column.push_read_in_document(static_cast<std::uint32_t>(at - doc), static_cast<std::uint32_t>(value.size()),
                                     number, v);
    } else {
        column.push(value, in_document, document_);
    }
}

bool SettingColumns::read_text(std::string_view text) {
    by_layout_ = !layout_.heads.empty() && read_layout(text, values_);
    read_ = text;
    return by_layout_ || parse_setting_pairs(text, pairs_);
}

void SettingColumns::add_read(std::size_t row) {
    if (by_layout_) {
#if defined(HV_SHUFFLED_DECIMALS)
        if (supports_shuffled_decimals()) {
            add_layout_values_shuffled(row);
            return;
        }
#endif
        add_layout_values<false>(row);
        return;
    }
    add_row(row, pairs_);
    learn_layout(read_, pairs_);
}

template <bool Shuffled>
void SettingColumns::add_layout_values(std::size_t row) {
    const std::size_t count = values_.size();
    // The values lie where their text does: in the document when it does, and so are kept as
    // pieces of it, or all elsewhere.
    const auto doc = reinterpret_cast<std::uintptr_t>(document_.data());
    const auto first = reinterpret_cast<std::uintptr_t>(values_.front().data());
    const auto last = reinterpret_cast<std::uintptr_t>(values_.back().data() + values_.back().size());
    const bool in_document = ColumnBuild::holds_in_document(document_.size()) && first >= doc &&
                             last <= doc + document_.size() && first <= last;
    const char* const doc_end = document_.data() + document_.size();
    for (std::size_t k = 0; k < count; ++k) {
        ColumnBuild& column = columns_[layout_.columns[k]];
        if (column.size() > row) continue;
        while (column.size() < row) column.push_missing();
        const std::string_view value = values_[k];
        if (in_document && !value.empty()) {
            double v = NAN;
            const bool number = !column.settled() && read_number<Shuffled>(value.data(), value.size(), doc_end, v);
            column.push_read_in_document(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value.data()) - doc),
                                         static_cast<std::uint32_t>(value.size()), number, v);
        } else {
            push_value<Shuffled>(column, value);
        }
        ++present_;
    }
}

#if defined(HV_SHUFFLED_DECIMALS)
[[gnu::target("ssse3"), gnu::flatten]] void SettingColumns::add_layout_values_shuffled(std::size_t row) {
    add_layout_values<true>(row);
}
#endif

bool SettingColumns::read_layout(std::string_view text, std::vector<std::string_view>& values) const {
    const char* const t = text.data();
    const std::size_t n = text.size();
    const std::size_t count = layout_.heads.size();
    values.resize(count);
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Head& head = layout_.heads[k];
        if (n - at < head.size) return false;
        if (head.size >= 8 && head.size <= 16) {
            std::uint64_t first, last;
            std::memcpy(&first, t + at, 8);
            std::memcpy(&last, t + at + head.size - 8, 8);
            if (((first ^ head.first) | (last ^ head.last)) != 0) return false;
        } else if (std::memcmp(t + at, layout_.bytes.data() + head.at, head.size) != 0) {
            return false;
        }
        // The value runs to the next ';' (the piece's first '=' ends the head).
        const std::size_t from = at + head.size;
        std::size_t end = n;
#if defined(__SSE2__)
        if (n - from >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + from));
            const auto semis = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))));
            if (semis != 0) end = from + static_cast<unsigned>(std::countr_zero(semis));
            else if (const void* semi = std::memchr(t + from + 16, ';', n - from - 16))
                end = static_cast<std::size_t>(static_cast<const char*>(semi) - t);
        } else
#endif
        if (const void* semi = n > from ? std::memchr(t + from, ';', n - from) : nullptr) {
            end = static_cast<std::size_t>(static_cast<const char*>(semi) - t);
        }
        std::string_view value(t + from, end - from);
        if (!value.empty() && (is_ascii_space(value.front()) || is_ascii_space(value.back()))) value = trimmed(value);
        values[k] = value;
        at = end < n ? end + 1 : n;
    }
    // Only empty pieces may follow.
    for (; at < n; ++at)
        if (t[at] != ';' && !is_ascii_space(t[at])) return false;
    return true;
}

// Each pair's piece starts after the first ';' past the value before it (only white space lies
// between a value and its ';'), and its first '=' is the first past its name. A head is what
// came before a value in a text that parsed, so the same bytes before a value in another text
// read the same way: as white space, empty pieces and the name (a name repeated in the text
// keeps its first value here as in add_row, since its column then has the row's cell).
void SettingColumns::learn_layout(std::string_view text, const std::vector<SettingPair>& pairs) {
    layout_ = {};
    const char* const t = text.data();
    std::size_t start = 0;  // of the piece of the pair
    Layout layout;
    for (const auto& [name, value] : pairs) {
        const auto it = index_.find(std::string(name));
        if (it == index_.end()) return;
        const std::size_t name_end = static_cast<std::size_t>(name.data() - t) + name.size();
        const std::size_t eq = text.find('=', name_end);
        if (eq == std::string_view::npos) return;
        const std::string_view bytes = text.substr(start, eq + 1 - start);
        Head head;
        head.at = static_cast<std::uint32_t>(layout.bytes.size());
        head.size = static_cast<std::uint32_t>(bytes.size());
        if (bytes.size() >= 8 && bytes.size() <= 16) {
            std::memcpy(&head.first, bytes.data(), 8);
            std::memcpy(&head.last, bytes.data() + bytes.size() - 8, 8);
        }
        layout.bytes.append(bytes);
        layout.heads.push_back(head);
        layout.columns.push_back(it->second);
        const std::size_t semi = text.find(';', static_cast<std::size_t>(value.data() - t) + value.size());
        start = semi == std::string_view::npos ? text.size() : semi + 1;
    }
    layout_ = std::move(layout);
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
    layout_ = {};
}

}  // namespace hv::ingest
