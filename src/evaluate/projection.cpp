/*
 * Gives every matrix row one chart point, in row order, from the principal components or else from
 * the raw columns.
 */
#include "evaluate/projection.hpp"

#include "ml/pca.hpp"

namespace hv::evaluate {

std::vector<core::Point2> project_landscape(const ml::Matrix& x) {
    const std::size_t rows = x.rows, cols = x.cols;
    std::vector<core::Point2> out(rows, core::Point2{0.0, 0.0});
    // Rows without columns still get a point each, at the origin.
    if (rows == 0 || cols == 0) return out;
    if (auto p = ml::pca(x, 2)) {
        for (std::size_t r = 0; r < rows; ++r) out[r] = {p->projected(r, 0), p->projected(r, 1)};
        return out;
    }
    const std::size_t second = cols > 1 ? 1 : 0;
    for (std::size_t r = 0; r < rows; ++r) out[r] = {x(r, 0), x(r, second)};
    return out;
}

}  // namespace hv::evaluate
