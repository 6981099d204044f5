#include "landscape/input_space.hpp"

#include <algorithm>
#include <stdexcept>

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
    space.points = ml::Matrix::zeros(n, cols);
    for (std::size_t c = 0; c < cols; ++c) {
        const TestedRange& r = ranges[effective[c]];
        const double divisor = r.max > r.min ? r.max - r.min : 1.0;
        const auto col = inputs.columns[effective[c]];
        for (std::size_t i = 0; i < n; ++i) space.points(i, c) = (col[i] - r.min) / divisor;
    }
    return space;
}

}  // namespace hv::landscape
