#include "ingest/setting_pairs.hpp"

#include <algorithm>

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

}  // namespace

bool parse_setting_pairs(std::string_view text, std::vector<SettingPair>& out) {
    out.clear();
    while (!text.empty()) {
        const std::size_t semi = text.find(';');
        std::string_view piece = trimmed(text.substr(0, semi));
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) return false;
        std::string_view name = trimmed(piece.substr(0, eq));
        if (name.empty()) return false;
        out.emplace_back(name, trimmed(piece.substr(eq + 1)));
    }
    return !out.empty();
}

void SettingColumns::add_row(std::size_t row, const std::vector<SettingPair>& pairs) {
    std::fill(seen_.begin(), seen_.end(), false);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto& [name, value] = pairs[k];
        // Rows usually list the names in the same order: try the k-th column before hashing.
        std::size_t c = k;
        if (c >= names_.size() || names_[c] != name) {
            auto [it, inserted] = index_.try_emplace(std::string(name), names_.size());
            if (inserted) {
                // Every new name costs a cell in every row so far: refuse rows of ever new names.
                check_cell_budget(names_.size() + 1, row + 1, present_ + 1);
                names_.emplace_back(name);
                columns_.emplace_back();
                seen_.push_back(false);
            }
            c = it->second;
        }
        Column& column = columns_[c];
        if (seen_[c] || column.size() > row) continue;  // the first value of a name counts
        seen_[c] = true;
        while (column.size() < row) column.push_missing();
        push_text_or_missing(column, value);
        ++present_;
    }
}

void SettingColumns::drop_first_row() {
    for (Column& c : columns_)
        if (c.size() > 0) ingest::drop_first_row(c);
}

void SettingColumns::append_to(ExportTable& table) {
    if (names_.empty()) return;
    const std::size_t rows = table.rows();
    check_cell_budget(table.width() + names_.size(), rows, present_ + table.width() * rows);
    std::vector<std::string> names = table.names;
    names.insert(names.end(), names_.begin(), names_.end());
    table.names = unique_column_names(std::move(names));
    for (Column& c : columns_) {
        while (c.size() < rows) c.push_missing();
        infer_column_type(c);
        table.columns.push_back(std::move(c));
    }
    names_.clear();
    columns_.clear();
    index_.clear();
}

}  // namespace hv::ingest
