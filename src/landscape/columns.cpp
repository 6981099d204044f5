/*
 * Finds columns by name, builds views over owned columns and checks that a table's names, columns
 * and row counts agree.
 */
#include "landscape/columns.hpp"

#include <stdexcept>
#include <string>

namespace hv::landscape {

// Scans from the front, so the first match wins when a name occurs twice.
std::ptrdiff_t Columns::find(std::string_view name) const {
    for (std::size_t j = 0; j < names.size(); ++j)
        if (names[j] == name) return static_cast<std::ptrdiff_t>(j);
    return -1;
}

Columns columns_of(const std::vector<std::string>& names,
                   const std::vector<std::vector<double>>& cols) {
    Columns out;
    out.names = names;
    out.columns.reserve(cols.size());
    // Each view points into the caller's vector, so `cols` must outlive the result and its inner
    // vectors must not reallocate.
    for (const auto& c : cols) out.columns.emplace_back(c);
    return out;
}

void check_shape(const Columns& table, std::size_t rows, const char* what) {
    // The counts come first because the loop's message reads names[j], in range only once both
    // lists are equally long.
    if (table.names.size() != table.columns.size())
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(table.names.size()) +
                                    " names for " + std::to_string(table.columns.size()) +
                                    " columns");
    for (std::size_t j = 0; j < table.columns.size(); ++j)
        if (table.columns[j].size() != rows)
            throw std::invalid_argument(std::string(what) + ": column \"" + table.names[j] +
                                        "\" has " + std::to_string(table.columns[j].size()) +
                                        " rows, expected " + std::to_string(rows));
}

}  // namespace hv::landscape
