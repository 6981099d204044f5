#include "landscape/signatures.hpp"

#include <algorithm>

#include "landscape/first_rows.hpp"
#include "landscape/key_index.hpp"
#include "core/parallel.hpp"
#include "landscape/round4.hpp"
#include "ml/rng.hpp"

namespace hv::landscape {

namespace {

constexpr std::uint64_t ROW_HASH_START = 0x243f6a8885a308d3ULL;
constexpr std::size_t ROWS_PER_TASK = 1 << 16;

}  // namespace

std::vector<Signature> outcome_signature(const MetricColumns& work,
                                         const std::vector<std::string>& metric_keys) {
    const std::size_t n = work.rows();
    check_shape(work, n, "outcome_signature");
    std::vector<std::span<const double>> cols;
    for (std::string_view key : SIGNATURE_METRICS) {
        bool mapped = std::find(metric_keys.begin(), metric_keys.end(), key) != metric_keys.end();
        std::ptrdiff_t j = work.find(key);
        if (mapped && j >= 0) cols.push_back(work.columns[static_cast<std::size_t>(j)]);
    }
    std::vector<Signature> sig(n);
    const std::size_t tasks = (n + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    core::parallel_for(tasks, 0, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t i = lo; i < hi; ++i) sig[i] = ROW_HASH_START;
        for (const auto& col : cols)
            for (std::size_t i = lo; i < hi; ++i)
                sig[i] = ml::mix64(sig[i] ^ detail::value_key(detail::round4(col[i])));
    });
    return sig;
}

DistinctResults distinct_results(std::span<const Signature> sig) {
    DistinctResults out;
    out.index.resize(sig.size());
    const std::vector<std::uint32_t> first = detail::first_rows(sig);
    // Ids in order of first appearance: a repeat takes its first row's id, set before it.
    for (std::size_t i = 0; i < sig.size(); ++i) {
        if (first[i] == i) {
            out.index[i] = static_cast<std::uint32_t>(out.representatives.size());
            out.representatives.push_back(i);
        } else {
            out.index[i] = out.index[first[i]];
        }
    }
    return out;
}

namespace {

// Passes repeat results: a table sized for every pass would be mostly empty memory, so it
// starts at a modest size and grows with the distinct results it meets.
constexpr std::size_t INITIAL_KEYS = std::size_t{1} << 12;

}  // namespace

std::size_t count_distinct(std::span<const Signature> sig) {
    detail::KeyIndex ids(std::min(sig.size(), INITIAL_KEYS));
    for (Signature s : sig) ids.insert(s);
    return ids.size();
}

std::size_t count_distinct(std::span<const std::uint32_t> results, std::span<const std::size_t> positions) {
    // One bit per result number up to the largest met: no hashing, and a table of an eighth
    // of a byte per number.
    std::uint32_t largest = 0;
    for (std::size_t p : positions) largest = std::max(largest, results[p]);
    std::vector<std::uint64_t> seen(positions.empty() ? 0 : largest / 64 + 1, 0);
    std::size_t count = 0;
    for (std::size_t p : positions) {
        const std::uint32_t r = results[p];
        const std::uint64_t bit = std::uint64_t{1} << (r % 64);
        count += (seen[r / 64] & bit) == 0;
        seen[r / 64] |= bit;
    }
    return count;
}

}  // namespace hv::landscape
