#include "landscape/no_effect.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "landscape/key_index.hpp"
#include "core/huge_pages.hpp"
#include "core/parallel.hpp"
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

// One pass as the grouping sees it. Within a group the other inputs' hashes agree, so the
// pass's whole row hash differs exactly where this input's value does: it stands for the value.
struct Entry {
    std::uint64_t group;  // hash of the other inputs' values
    std::uint64_t value;  // the whole row's hash
    Signature sig;
};

// Per group: does the input take a second value, does the outcome change.
struct GroupSlot {
    std::uint64_t group = 0;
    std::uint64_t first_value = 0;
    Signature first_sig = 0;
    std::uint32_t partition = 0;  // 1 + the partition whose group holds the slot; 0: never used
    bool value_varies = false;
    bool sig_varies = false;
};

// Entries are first partitioned by the top bits of their group hash, so that each partition's
// groups fit a small table in cache; a group never spans two partitions.
constexpr std::size_t TARGET_PARTITION = 1024;

constexpr std::size_t ROWS_PER_TASK = 1 << 16;

// The buffers one thread tests its inputs in, one input after another: reused, they are
// mapped into memory once (in large pages where the system grants them), not once per input.
struct Scratch {
    explicit Scratch(std::size_t n)
        : group(std::make_unique_for_overwrite<std::uint64_t[]>(n)),
          entries(std::make_unique_for_overwrite<Entry[]>(n)) {
        core::prefer_huge_pages(group.get(), n * sizeof(std::uint64_t));
        core::prefer_huge_pages(entries.get(), n * sizeof(Entry));
    }
    // Every slot of these two is written before it is read: no zeroing pass.
    std::unique_ptr<std::uint64_t[]> group;
    std::unique_ptr<Entry[]> entries;
    std::vector<GroupSlot> table;
};

NoEffectRecord test_input(const InputColumns& inputs, std::span<const Signature> sig,
                          std::span<const std::uint64_t> row_sum, std::size_t p, Scratch& scratch) {
    const std::size_t n = inputs.rows();
    const auto col = inputs.columns[p];
    const int bits = std::max(0, static_cast<int>(std::bit_width(n / TARGET_PARTITION)) - 1);
    const int shift = 64 - bits;
    auto partition_of = [&](std::uint64_t g) { return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(g >> shift); };

    std::uint64_t* const group = scratch.group.get();
    std::vector<std::size_t> start((std::size_t{1} << bits) + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        group[i] = ml::mix64(row_sum[i] - cell_hash(col[i], p));
        ++start[partition_of(group[i]) + 1];
    }
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    Entry* const entries = scratch.entries.get();
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            entries[fill[partition_of(group[i])]++] = {group[i], row_sum[i], sig[i]};
    }

    // One table serves every partition: a slot stamped with another partition counts as free,
    // so it is cleared once per input, not between partitions. A group is counted when it first
    // shows a second value of the input (a test) and when it first shows that and a second
    // outcome (a change).
    NoEffectRecord r;
    std::size_t largest = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) largest = std::max(largest, start[b + 1] - start[b]);
    std::vector<GroupSlot>& table = scratch.table;
    table.assign(std::bit_ceil(2 * largest), GroupSlot{});
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        const std::size_t lo = start[b], hi = start[b + 1];
        if (hi - lo < 2) continue;
        const auto stamp = static_cast<std::uint32_t>(b + 1);
        const std::size_t mask = std::bit_ceil(2 * (hi - lo)) - 1;
        for (std::size_t e = lo; e < hi; ++e) {
            const Entry& en = entries[e];
            std::size_t i = static_cast<std::size_t>(en.group) & mask;
            while (table[i].partition == stamp && table[i].group != en.group) i = (i + 1) & mask;
            GroupSlot& g = table[i];
            if (g.partition != stamp) {
                g = {en.group, en.value, en.sig, stamp, false, false};
                continue;
            }
            const bool value_varies = g.value_varies || en.value != g.first_value;
            const bool sig_varies = g.sig_varies || en.sig != g.first_sig;
            r.tests += value_varies && !g.value_varies;
            r.changed += value_varies && sig_varies && !(g.value_varies && g.sig_varies);
            g.value_varies = value_varies;
            g.sig_varies = sig_varies;
        }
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
    core::parallel_for((n + ROWS_PER_TASK - 1) / ROWS_PER_TASK, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = lo; i < hi; ++i) row_sum[i] += cell_hash(inputs.columns[j][i], j);
    });

    // Each thread tests every workers-th input in its own buffers.
    const std::size_t workers = std::min<std::size_t>(core::resolve_threads(threads), m);
    core::parallel_for(workers, threads, [&](std::size_t w) {
        Scratch scratch(n);
        for (std::size_t p = w; p < m; p += workers) out[p] = test_input(inputs, sig, row_sum, p, scratch);
    });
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
