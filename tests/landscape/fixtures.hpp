// Small owned tables for the landscape tests, viewed as Columns.
#pragma once

#include <string>
#include <vector>

#include "landscape/columns.hpp"

namespace hv::landscape::test {

struct OwnedTable {
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;

    Columns view() const { return columns_of(names, columns); }
    void add(std::string name, std::vector<double> values) {
        names.push_back(std::move(name));
        columns.push_back(std::move(values));
    }
};

}  // namespace hv::landscape::test
