#include "ml/matrix.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using hv::ml::Matrix;
using hv::ml::take_rows;

// The values at the rows asked for, in their order, repeats included; an index past the end is
// refused, wherever it lies among the rows.
TEST(TakeRows, GathersTheRowsInTheOrderGiven) {
  const std::vector<double> column = {10.0, 11.0, 12.0, 13.0};
  EXPECT_EQ(take_rows(column, std::vector<std::size_t>{3, 0, 3, 1}), (std::vector<double>{13.0, 10.0, 13.0, 11.0}));
  EXPECT_TRUE(take_rows(column, std::vector<std::size_t>{}).empty());
  for (const std::vector<std::size_t>& bad : {std::vector<std::size_t>{4}, {0, 1, 9}, {2, 7, 1}})
    EXPECT_THROW(take_rows(column, bad), std::out_of_range);

  const Matrix x{3, 2, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}};
  const Matrix picked = take_rows(x, std::vector<std::size_t>{2, 2, 0});
  EXPECT_EQ(picked.rows, 3u);
  EXPECT_EQ(picked.data, (std::vector<double>{5.0, 6.0, 5.0, 6.0, 1.0, 2.0}));
  EXPECT_THROW(take_rows(x, std::vector<std::size_t>{0, 3}), std::out_of_range);
}
