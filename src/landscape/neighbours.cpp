#include "landscape/neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/parallel.hpp"

namespace hv::landscape {

namespace {

constexpr std::size_t BLOCK_ROWS = 128;
constexpr double SAME_POINT = 1e-12;
constexpr double INF = std::numeric_limits<double>::infinity();

}  // namespace

std::vector<std::vector<std::size_t>> _neighbours(const ml::Matrix& Zall,
                                                  std::span<const std::size_t> rows, std::size_t k,
                                                  unsigned threads) {
    const std::size_t n = Zall.rows, cols = Zall.cols;
    for (std::size_t r : rows)
        if (r >= n) throw std::invalid_argument("_neighbours: position outside the input space");
    std::vector<std::vector<std::size_t>> out(rows.size());
    if (n == 0) return out;
    const std::size_t take = std::min(k, n - 1);

    std::vector<double> block(std::min(BLOCK_ROWS, rows.size()) * n);
    for (std::size_t start = 0; start < rows.size(); start += BLOCK_ROWS) {
        const std::size_t count = std::min(BLOCK_ROWS, rows.size() - start);
        core::parallel_for(count, threads, [&](std::size_t b) {
            double* dist = block.data() + b * n;
            const auto from = Zall.row(rows[start + b]);
            for (std::size_t i = 0; i < n; ++i) {
                const auto to = Zall.row(i);
                double d = 0.0;
                for (std::size_t c = 0; c < cols; ++c) d += std::fabs(from[c] - to[c]);
                // The row itself and passes at the same point are never neighbours.
                dist[i] = d < SAME_POINT || std::isnan(d) ? INF : d;
            }
            // Nearest first, the lower position on equal distances.
            auto closer = [dist](std::size_t a, std::size_t c) {
                return dist[a] < dist[c] || (dist[a] == dist[c] && a < c);
            };
            std::vector<std::size_t> order(n);
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take),
                             order.end(), closer);
            order.resize(take);
            std::sort(order.begin(), order.end(), closer);
            while (!order.empty() && std::isinf(dist[order.back()])) order.pop_back();
            out[start + b] = std::move(order);
        });
    }
    return out;
}

}  // namespace hv::landscape
