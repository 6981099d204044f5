#include "landscape/neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <stdexcept>

#include "core/parallel.hpp"

namespace hv::landscape {

namespace {

constexpr std::size_t BLOCK_ROWS = 128;
constexpr std::size_t STRETCH_ROWS = 1 << 16;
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

    // Each position's passes are searched in stretches side by side, every stretch keeping its
    // `take` nearest (by distance, then position: a strict order, so the nearest `take` overall
    // are among them whatever the stretches); the survivors are then ordered.
    using Candidate = std::pair<double, std::size_t>;  // distance, position
    const std::size_t stretches = (n + STRETCH_ROWS - 1) / STRETCH_ROWS;
    std::vector<std::vector<Candidate>> kept(std::min(BLOCK_ROWS, rows.size()) * stretches);
    for (std::size_t start = 0; start < rows.size(); start += BLOCK_ROWS) {
        const std::size_t count = std::min(BLOCK_ROWS, rows.size() - start);
        core::parallel_for(count * stretches, threads, [&](std::size_t item) {
            const std::size_t b = item / stretches, st = item % stretches;
            const auto from = Zall.row(rows[start + b]);
            std::vector<Candidate>& heap = kept[item];  // the farthest kept on top
            heap.clear();
            if (take == 0) return;
            for (std::size_t i = st * STRETCH_ROWS; i < std::min(n, (st + 1) * STRETCH_ROWS); ++i) {
                const auto to = Zall.row(i);
                double d = 0.0;
                for (std::size_t c = 0; c < cols; ++c) d += std::fabs(from[c] - to[c]);
                // The row itself and passes at the same point are never neighbours.
                const Candidate cand{d < SAME_POINT || std::isnan(d) ? INF : d, i};
                if (heap.size() < take) {
                    heap.push_back(cand);
                    std::push_heap(heap.begin(), heap.end());
                } else if (cand < heap.front()) {
                    std::pop_heap(heap.begin(), heap.end());
                    heap.back() = cand;
                    std::push_heap(heap.begin(), heap.end());
                }
            }
        });
        for (std::size_t b = 0; b < count; ++b) {
            // Nearest first, the lower position on equal distances.
            std::vector<Candidate> all;
            for (std::size_t st = 0; st < stretches; ++st)
                all.insert(all.end(), kept[b * stretches + st].begin(), kept[b * stretches + st].end());
            std::sort(all.begin(), all.end());
            all.resize(std::min(all.size(), take));
            while (!all.empty() && std::isinf(all.back().first)) all.pop_back();
            std::vector<std::size_t>& order = out[start + b];
            for (const Candidate& c : all) order.push_back(c.second);
        }
    }
    return out;
}

}  // namespace hv::landscape
