/*
 * Centres the columns, decomposes their covariance and projects the centred rows on the leading
 * eigenvectors. A failed check or decomposition gives an empty optional, not a partial result. The
 * projection comes last because it uses the components after their signs are fixed.
 */
#include "ml/pca.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace hv::ml {

std::optional<PcaResult> pca(const Matrix& x, int n_components) {
  const std::size_t n = x.rows, d = x.cols;
  // An empty matrix ends here too, as min(n, d) is then 0.
  if (n_components < 1 || static_cast<std::size_t>(n_components) > std::min(n, d)) return std::nullopt;
  for (double v : x.data)
    if (!std::isfinite(v)) return std::nullopt;

  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Eigen::Map<const RowMajor> data(x.data.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d));
  const Eigen::RowVectorXd centre = data.colwise().mean();
  const RowMajor centred = data.rowwise() - centre;
  // A single row would make the divisor 0; dividing by 1 leaves a zero covariance instead.
  const Eigen::MatrixXd cov = (centred.transpose() * centred) / static_cast<double>(n > 1 ? n - 1 : 1);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(cov);
  if (eig.info() != Eigen::Success) return std::nullopt;

  const auto m = static_cast<std::size_t>(n_components);
  PcaResult out;
  out.components = Matrix::zeros(m, d);
  out.mean.assign(centre.data(), centre.data() + d);
  for (std::size_t c = 0; c < m; ++c) {
    // Eigenvalues come in ascending order: component c is the (c+1)-th largest.
    const auto col = static_cast<Eigen::Index>(d - 1 - c);
    Eigen::VectorXd v = eig.eigenvectors().col(col);
    Eigen::Index largest = 0;
    v.cwiseAbs().maxCoeff(&largest);
    // An eigenvector's sign is arbitrary: (0.6, -0.8) becomes (-0.6, 0.8).
    if (v(largest) < 0) v = -v;
    for (std::size_t j = 0; j < d; ++j) out.components(c, j) = v(static_cast<Eigen::Index>(j));
    // Rounding can leave a zero eigenvalue slightly negative.
    out.explained_variance.push_back(std::max(0.0, eig.eigenvalues()(col)));
  }
  out.projected = Matrix::zeros(n, m);
  Eigen::Map<RowMajor> proj(out.projected.data.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(m));
  Eigen::Map<const RowMajor> comps(out.components.data.data(), static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(d));
  // The target overlaps neither operand, so the product needs no temporary.
  proj.noalias() = centred * comps.transpose();
  return out;
}

}  // namespace hv::ml
