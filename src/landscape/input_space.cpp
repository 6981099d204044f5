/*
 * Turns the input columns into a row-major matrix of scaled points in two steps: the first loop
 * picks the columns to keep, the second gathers each one's offset, divisor and source pointer, so
 * the parallel fill only reads shared data.
 */
#include "landscape/input_space.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/parallel.hpp"

namespace hv::landscape {

InputSpace _input_space(const InputColumns& inputs, const std::vector<TestedRange>& ranges,
                        const std::vector<std::string>& dead) {
    const std::size_t n = inputs.rows();
    check_shape(inputs, n, "_input_space");
    if (ranges.size() != inputs.width())
        throw std::invalid_argument("_input_space: one tested range per input is needed");

    std::vector<std::size_t> effective;
    InputSpace space;
    for (std::size_t j = 0; j < inputs.width(); ++j) {
        if (std::find(dead.begin(), dead.end(), inputs.names[j]) != dead.end()) continue;
        effective.push_back(j);
        space.names.push_back(inputs.names[j]);
    }
    if (effective.empty()) return space;

    const std::size_t cols = effective.size();
    std::vector<double> lows(cols), divisors(cols);
    std::vector<const double*> from(cols);
    for (std::size_t c = 0; c < cols; ++c) {
        // `ranges` covers all inputs, dead ones included, so it is indexed by original column, not
        // by `c`.
        const TestedRange& r = ranges[effective[c]];
        lows[c] = r.min;
        // A constant input, say 5 to 5, scales to 0 instead of dividing by zero; over 10 to 30, 15
        // becomes 0.25.
        divisors[c] = r.max > r.min ? r.max - r.min : 1.0;
        from[c] = inputs.columns[effective[c]].data();
    }
    // Row after row, so each block of rows is written in one pass, blocks side by side.
    space.points = ml::Matrix{n, cols, std::vector<double>(n * cols)};
    constexpr std::size_t BLOCK = 16384;
    // Blocks cover disjoint rows, so no locking is needed; 20000 rows make two, the second ending
    // at n.
    core::parallel_for((n + BLOCK - 1) / BLOCK, 0, [&](std::size_t b) {
        double* out = space.points.data.data();
        for (std::size_t i = b * BLOCK; i < std::min(n, (b + 1) * BLOCK); ++i)
            for (std::size_t c = 0; c < cols; ++c) out[i * cols + c] = (from[c][i] - lows[c]) / divisors[c];
    });
    return space;
}

}  // namespace hv::landscape
