#include "oos/pass_join.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "oos/input_match.hpp"

namespace hv::oos {

namespace {

using InputColumns = std::vector<std::span<const double>>;

std::size_t rows_of(const InputColumns& cols) { return cols.empty() ? 0 : cols.front().size(); }

// Whether every in-sample value of the column is a whole number.
std::vector<char> whole_columns(const InputColumns& cols) {
    std::vector<char> whole(cols.size(), 1);
    for (std::size_t j = 0; j < cols.size(); ++j)
        for (double v : cols[j])
            if (!std::isnan(v) && !is_whole(v)) {
                whole[j] = 0;
                break;
            }
    return whole;
}

// The bytes of the chosen columns' values at a row: whole columns rounded, the others as they
// are (with -0 read as 0). Empty when a value is missing.
std::string key_of(const InputColumns& cols, std::size_t row, const std::vector<char>& whole,
                   bool whole_only) {
    std::string key;
    for (std::size_t j = 0; j < cols.size(); ++j) {
        if (whole_only && !whole[j]) continue;
        double v = cols[j][row];
        if (std::isnan(v)) return {};
        v = whole[j] ? std::nearbyint(v) : v;
        if (v == 0.0) v = 0.0;
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        key.append(bytes, sizeof v);
    }
    if (key.empty()) key.push_back('\0');  // no key columns: every complete row shares one key
    return key;
}

using Buckets = std::unordered_map<std::string, std::vector<std::size_t>>;

Buckets bucket_rows(const InputColumns& cols, const std::vector<char>& whole, bool whole_only) {
    Buckets out;
    for (std::size_t r = 0; r < rows_of(cols); ++r) {
        std::string key = key_of(cols, r, whole, whole_only);
        if (!key.empty()) out[std::move(key)].push_back(r);
    }
    return out;
}

// The first unused row of an exact bucket.
std::optional<std::size_t> take_exact(std::vector<std::size_t>& rows, const std::vector<char>& used) {
    for (std::size_t r : rows)
        if (!used[r]) return r;
    return std::nullopt;
}

// The unused row of a bucket whose fractional inputs are all within tolerance and nearest in
// total relative distance; the first on ties.
std::optional<std::size_t> take_nearest(const InputColumns& is, std::size_t row,
                                        const InputColumns& oos, const std::vector<std::size_t>& rows,
                                        const std::vector<char>& whole, const std::vector<char>& used) {
    std::optional<std::size_t> best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t r : rows) {
        if (used[r]) continue;
        double distance = 0.0;
        bool ok = true;
        for (std::size_t j = 0; j < is.size() && ok; ++j) {
            if (whole[j]) continue;
            const double value = is[j][row];
            ok = input_matches(oos[j][r], value, false);
            distance += std::fabs(oos[j][r] - value) / (std::fabs(value) + 1e-12);
        }
        if (ok && distance < best_distance) best = r, best_distance = distance;
    }
    return best;
}

}  // namespace

PassJoin join_passes(const InputColumns& is_inputs, const InputColumns& oos_inputs) {
    PassJoin out;
    const std::size_t n_is = rows_of(is_inputs);
    const std::size_t n_oos = rows_of(oos_inputs);
    const std::vector<char> whole = whole_columns(is_inputs);
    Buckets exact = bucket_rows(oos_inputs, whole, false);
    Buckets by_whole = bucket_rows(oos_inputs, whole, true);
    std::vector<char> used(n_oos, 0);

    for (std::size_t r = 0; r < n_is; ++r) {
        std::optional<std::size_t> partner;
        const std::string key = key_of(is_inputs, r, whole, false);
        if (!key.empty()) {
            if (auto it = exact.find(key); it != exact.end()) partner = take_exact(it->second, used);
            if (!partner)
                if (auto it = by_whole.find(key_of(is_inputs, r, whole, true)); it != by_whole.end())
                    partner = take_nearest(is_inputs, r, oos_inputs, it->second, whole, used);
        }
        if (!partner) {
            ++out.is_unmatched;
            continue;
        }
        used[*partner] = 1;
        out.is_rows.push_back(r);
        out.oos_rows.push_back(*partner);
    }
    out.oos_unmatched = static_cast<long long>(n_oos - out.oos_rows.size());
    return out;
}

}  // namespace hv::oos
