// Strategy inputs written as "name=value; name=value; ..." beside a pass's results (the form
// the MetaTrader 4 tester uses in its reports), turned into input columns of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table.hpp"
#include "ingest/column_build.hpp"

namespace hv::ingest {

using SettingPair = std::pair<std::string_view, std::string_view>;

// Splits a text made only of "name=value" pieces separated by ';' into `out` (cleared first;
// white space around names and values is trimmed, empty pieces are skipped, a value may be
// empty). False, with `out` unspecified, when a piece has no '=' or an empty name, or when the
// text holds no pair at all.
bool parse_setting_pairs(std::string_view text, std::vector<SettingPair>& out);

// The settings of each row, gathered row by row and then appended to a table as columns. Each
// value is read as a number as it arrives; one lying in `document` (the text being read, which
// must outlive the columns unchanged) is kept as a piece of it rather than copied.
class SettingColumns {
public:
    explicit SettingColumns(std::string_view document = {}) : document_(document) {}

    // Records the pairs of data row `row`; rows are given in increasing order, and a row given
    // twice adds the pairs it did not have yet. A name repeated within a row keeps its first
    // value. Throws ReadFailure when the columns would be far larger than the pairs read.
    void add_row(std::size_t row, const std::vector<SettingPair>& pairs);

    // add_row for the pairs parse_setting_pairs reads from `text`; nothing when it reads none.
    // A text laid out like the last one parsed (the same names in the same order, written with
    // the same bytes from each piece's start to its '=') is read without parsing it again.
    void add_text(std::size_t row, std::string_view text) {
        if (read_text(text)) add_read(row);
    }
    // add_text in two steps: whether `text` holds pairs (read, not yet added), then adding
    // them for data row `row`.
    bool read_text(std::string_view text);
    void add_read(std::size_t row);

    // Forgets the first row and moves every later row up by one.
    void drop_first_row();

    bool empty() const { return names_.empty(); }

    // Room in every column, and in every column yet to come, for `rows` rows.
    void reserve(std::size_t rows);

    // The columns so far.
    std::size_t width() const { return names_.size(); }

    // Appends one column per name, in first-seen order, after the table's own columns: a name
    // missing in a row is a missing cell, and each column is typed like any other (numeric
    // when every value reads as a number). A name that is already taken gets ".1", ".2", ...
    void append_to(core::ExportTable& table);

private:
    // The layout of the last text parsed: each pair's head (the bytes after the ';' ending the
    // value before it, up to and with its own '='; kept in `bytes`, those of 8 to 16 bytes also
    // as their first and last eight) and column.
    struct Head {
        std::uint64_t first = 0, last = 0;
        std::uint32_t at = 0, size = 0;
    };
    struct Layout {
        std::string bytes;
        std::vector<Head> heads;
        std::vector<std::size_t> columns;
    };
    // The values of `text` when it has the layout, in its order; false otherwise.
    bool read_layout(std::string_view text, std::vector<std::string_view>& values) const;
    // Keeps the layout of `text`, whose pairs are `pairs` (already added), when it has one.
    void learn_layout(std::string_view text, const std::vector<SettingPair>& pairs);
    // add_row for the values read_layout found (values_), read as numbers with the inline
    // reader `Shuffled` picks.
    template <bool Shuffled>
    void add_layout_values(std::size_t row);
#if defined(HV_SHUFFLED_DECIMALS)
    void add_layout_values_shuffled(std::size_t row);
#endif
    // The cell of `value` at the end of `column`.
    template <bool Shuffled>
    void push_value(ColumnBuild& column, std::string_view value);

    std::string_view document_;
    Layout layout_;
    // What read_text read: values of the layout, or else pairs parsed from `read_`.
    bool by_layout_ = false;
    std::string_view read_;
    std::vector<SettingPair> pairs_;
    std::vector<std::string_view> values_;
    std::vector<std::string> names_;
    std::vector<ColumnBuild> columns_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t room_ = 0;    // rows the columns have room for
    std::size_t present_ = 0;
};

}  // namespace hv::ingest
