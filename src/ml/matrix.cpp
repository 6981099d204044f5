#include "ml/matrix.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "core/parallel.hpp"

namespace hv::ml {

Matrix take_rows(const Matrix& x, std::span<const std::size_t> rows) {
  Matrix out = Matrix::zeros(rows.size(), x.cols);
  // Long copies go in blocks of rows side by side; each block writes its own rows.
  constexpr std::size_t kBlock = 1 << 16;
  core::parallel_for((rows.size() + kBlock - 1) / kBlock, rows.size() >= 2 * kBlock ? 0 : 1, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(rows.size(), (b + 1) * kBlock); ++i) {
      if (rows[i] >= x.rows) throw std::out_of_range("take_rows: row index out of range");
      const auto src = x.row(rows[i]);
      std::copy(src.begin(), src.end(), out.row(i).begin());
    }
  });
  return out;
}

namespace {

// Steps through the rows, reading the column's value at each: a vector built from a range of
// these is written once, without the clearing a vector of a given size gets first.
struct Gathered {
  using iterator_category = std::forward_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = const double*;
  using reference = double;

  std::span<const double> column;
  const std::size_t* row;

  double operator*() const {
    if (*row >= column.size()) throw std::out_of_range("take_rows: row index out of range");
    return column[*row];
  }
  Gathered& operator++() {
    ++row;
    return *this;
  }
  Gathered operator++(int) {
    Gathered before = *this;
    ++row;
    return before;
  }
  bool operator==(const Gathered& other) const { return row == other.row; }
};

}  // namespace

std::vector<double> take_rows(std::span<const double> column, std::span<const std::size_t> rows) {
  return std::vector<double>(Gathered{column, rows.data()}, Gathered{column, rows.data() + rows.size()});
}

}  // namespace hv::ml
