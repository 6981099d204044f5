#include "landscape/tested_ranges.hpp"

#include <algorithm>
#include <cmath>

#include "landscape/key_index.hpp"

namespace hv::landscape {

std::vector<TestedRange> tested_ranges(const InputColumns& inputs) {
    check_shape(inputs, inputs.rows(), "tested_ranges");
    std::vector<TestedRange> out;
    out.reserve(inputs.width());
    for (const auto& col : inputs.columns) {
        TestedRange r;
        detail::KeyIndex values;
        bool any = false;
        for (double v : col) {
            if (std::isnan(v)) continue;
            r.min = any ? std::min(r.min, v) : v;
            r.max = any ? std::max(r.max, v) : v;
            any = true;
            values.insert(detail::value_key(v));
        }
        r.n_values = values.size();
        if (any) {  // a tested minimum of -0.0 reads as 0.0
            r.min += 0.0;
            r.max += 0.0;
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace hv::landscape
