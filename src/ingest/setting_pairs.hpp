// Strategy inputs written as "name=value; name=value; ..." beside a pass's results (the form
// the MetaTrader 4 tester uses in its reports), turned into input columns of the table.
#pragma once

#include <cstddef>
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
    std::string_view document_;
    std::vector<std::string> names_;
    std::vector<ColumnBuild> columns_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t room_ = 0;    // rows the columns have room for
    std::size_t present_ = 0;
};

}  // namespace hv::ingest
