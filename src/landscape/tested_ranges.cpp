#include "landscape/tested_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "landscape/key_index.hpp"
#include "core/parallel.hpp"

namespace hv::landscape {

std::vector<TestedRange> tested_ranges(const InputColumns& inputs) {
    check_shape(inputs, inputs.rows(), "tested_ranges");
    std::vector<TestedRange> out(inputs.width());
    core::parallel_for(inputs.width(), 0, [&](std::size_t j) {
        // Room for a few hundred values from the start: an input's few tested values then
        // almost never share a slot, and looking one up takes one probe.
        detail::KeyIndex values(256);
        // The extremes start beyond every value, so no first value is needed to start them; a
        // NaN compares false and leaves them.
        double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
        bool any = false;
        // An optimiser's export repeats a value over runs of passes: a value like the one
        // before it is already counted.
        std::uint64_t previous = 0;
        for (double v : inputs.columns[j]) {
            if (std::isnan(v)) continue;
            lowest = v < lowest ? v : lowest;
            highest = v > highest ? v : highest;
            const std::uint64_t key = detail::value_key(v);
            if (!any || key != previous) values.insert(key);
            previous = key;
            any = true;
        }
        TestedRange r;
        r.n_values = values.size();
        if (any) {  // a tested minimum of -0.0 reads as 0.0
            r.min = lowest + 0.0;
            r.max = highest + 0.0;
        }
        out[j] = r;
    });
    return out;
}

}  // namespace hv::landscape
