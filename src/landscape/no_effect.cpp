#include "landscape/no_effect.hpp"

#include <cmath>
#include <stdexcept>

#include "landscape/key_index.hpp"
#include "ml/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::landscape {

namespace {

// Missing values take part in the comparison as this one ordinary value.
constexpr double MISSING_SENTINEL = -9.99e99;

std::uint64_t cell_key(double v) {
    return detail::value_key(std::isnan(v) ? MISSING_SENTINEL : v);
}

// A hash of one cell that depends on its column, so that a row's cells can be summed into a
// key of the whole row, and one column's cell subtracted again for the key of the others.
std::uint64_t cell_hash(double v, std::size_t column) {
    const std::uint64_t salt = ml::mix64(0x9e3779b97f4a7c15ULL * (column + 1));
    return ml::mix64(cell_key(v) ^ salt) + salt;
}

struct GroupState {
    std::uint64_t first_value = 0;  // key of the input's value in the group's first pass
    Signature first_sig = 0;
    bool value_varies = false;
    bool sig_varies = false;
};

NoEffectRecord test_input(const InputColumns& inputs, std::span<const Signature> sig,
                          std::span<const std::uint64_t> row_sum, std::size_t p) {
    const std::size_t n = inputs.rows();
    const auto col = inputs.columns[p];
    detail::KeyIndex groups(n);
    std::vector<GroupState> state;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t others = ml::mix64(row_sum[i] - cell_hash(col[i], p));
        const std::uint32_t g = groups.insert(others);
        const std::uint64_t value = cell_key(col[i]);
        if (g == state.size()) {
            state.push_back({value, sig[i], false, false});
            continue;
        }
        GroupState& s = state[g];
        s.value_varies = s.value_varies || value != s.first_value;
        s.sig_varies = s.sig_varies || sig[i] != s.first_sig;
    }
    NoEffectRecord r;
    for (const GroupState& s : state) {
        if (!s.value_varies) continue;
        ++r.tests;
        if (s.sig_varies) ++r.changed;
    }
    r.no_effect = r.tests >= MIN_NOEFFECT_TESTS && r.changed == 0;
    return r;
}

}  // namespace

std::vector<NoEffectRecord> no_effect_inputs(const InputColumns& inputs,
                                             std::span<const Signature> sig, unsigned threads) {
    const std::size_t n = inputs.rows(), m = inputs.width();
    check_shape(inputs, n, "no_effect_inputs");
    if (sig.size() != n && m > 0)
        throw std::invalid_argument("no_effect_inputs: signatures and inputs differ in rows");
    std::vector<NoEffectRecord> out(m);
    if (m < 2) return out;

    std::vector<std::uint64_t> row_sum(n, 0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < n; ++i) row_sum[i] += cell_hash(inputs.columns[j][i], j);

    ml::parallel_for(m, threads, [&](std::size_t p) { out[p] = test_input(inputs, sig, row_sum, p); });
    return out;
}

std::vector<std::string> dead_inputs(const InputColumns& inputs,
                                     const std::vector<NoEffectRecord>& records) {
    std::vector<std::string> dead;
    for (std::size_t j = 0; j < records.size() && j < inputs.names.size(); ++j)
        if (records[j].no_effect) dead.push_back(inputs.names[j]);
    return dead;
}

}  // namespace hv::landscape
