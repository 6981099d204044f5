#include <cstdint>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "landscape/first_rows.hpp"
#include "ml/rng.hpp"

namespace {

using hv::landscape::detail::first_rows;

std::vector<std::uint32_t> reference(const std::vector<std::uint64_t>& keys) {
    std::unordered_map<std::uint64_t, std::uint32_t> seen;
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < keys.size(); ++i)
        out.push_back(seen.emplace(keys[i], static_cast<std::uint32_t>(i)).first->second);
    return out;
}

// Sizes with one partition and with many (the rows of a key then lie far apart), keys drawn
// from few values and from many, with zero among them, on one thread and on all.
TEST(FirstRows, EveryRowPointsAtTheFirstRowOfItsKey) {
    hv::ml::Rng rng(9);
    for (std::size_t n : {0, 1, 7, 3000, 70000}) {
        for (std::uint64_t values : {std::uint64_t{1}, std::uint64_t{50}, std::uint64_t{1} << 62}) {
            std::vector<std::uint64_t> keys(n);
            for (auto& k : keys) k = rng.below(values);
            const auto want = reference(keys);
            EXPECT_EQ(first_rows(keys, 1), want) << n << " rows, " << values << " values";
            EXPECT_EQ(first_rows(keys, 0), want) << n << " rows, " << values << " values";
        }
    }
}

}  // namespace
