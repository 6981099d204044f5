#include "ml/matrix.hpp"

#include <algorithm>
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

std::vector<double> take_rows(std::span<const double> column, std::span<const std::size_t> rows) {
  std::vector<double> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] >= column.size()) throw std::out_of_range("take_rows: row index out of range");
    out[i] = column[rows[i]];
  }
  return out;
}

}  // namespace hv::ml
