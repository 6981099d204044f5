#include "landscape/no_effect.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "landscape/first_rows.hpp"
#include "landscape/key_index.hpp"
#include "landscape/signatures.hpp"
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

// One distinct combination of input values as the grouping sees it. Passes that repeat a
// combination fall into the same group for every input, so each combination is grouped once:
// a group in which the input takes a second value is a group holding a second combination.
struct Entry {
    std::uint64_t group;   // hash of the other inputs' values
    std::uint32_t result;  // the distinct result of the combination's first pass
    std::uint32_t mixed;   // 1 when the combination's passes reach more than one result
};

// Per group: does the input take a second value, does the outcome change.
struct GroupSlot {
    std::uint64_t group = 0;
    std::uint32_t first_result = 0;
    std::uint32_t partition = 0;  // 1 + the partition whose group holds the slot; 0: never used
    bool value_varies = false;
    bool sig_varies = false;
};

// Entries are first partitioned by the top bits of their group hash, so that each partition's
// groups fit a small table in cache; a group never spans two partitions.
constexpr std::size_t TARGET_PARTITION = 1024;

constexpr std::size_t ROWS_PER_TASK = 1 << 16;

int partition_bits(std::size_t n) {
    return std::max(0, static_cast<int>(std::bit_width(n / TARGET_PARTITION)) - 1);
}

// Room per partition: a quarter above the mean, plus a little. Hashes spread the groups evenly,
// so a partition fills beyond that only when one group holds a large share of the passes; what
// does not fit waits in the partition's overflow.
std::size_t partition_room(std::size_t n, int bits) {
    return (n >> bits) + (n >> (bits + 2)) + 64;
}

// The distinct combinations of input values, in order of first appearance.
struct Combinations {
    std::size_t size = 0;
    std::unique_ptr<std::uint32_t[]> row;  // the first pass of each
    std::unique_ptr<Entry[]> base;         // the whole row's hash in place of the group, result, mixed
};

Combinations combinations_of(std::span<const std::uint64_t> row_sum, std::span<const std::uint32_t> result,
                             unsigned threads) {
    const std::size_t n = row_sum.size();
    const std::vector<std::uint32_t> first = detail::first_rows(row_sum, threads);
    // A repeat marks its combination as mixed when it reaches another result than the first
    // pass; every task counts the combinations that start in its stretch of rows.
    const std::size_t tasks = (n + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    std::vector<std::uint8_t> mixed(n, 0);
    std::vector<std::size_t> at(tasks + 1, 0);
    core::parallel_for(tasks, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        std::size_t starts = 0;
        for (std::size_t i = lo; i < hi; ++i) {
            const std::uint32_t f = first[i];
            if (f == i) ++starts;
            else if (result[i] != result[f]) std::atomic_ref<std::uint8_t>(mixed[f]).store(1, std::memory_order_relaxed);
        }
        at[t + 1] = starts;
    });
    for (std::size_t t = 0; t < tasks; ++t) at[t + 1] += at[t];
    Combinations c;
    c.size = at[tasks];
    c.row = std::make_unique_for_overwrite<std::uint32_t[]>(c.size);
    c.base = std::make_unique_for_overwrite<Entry[]>(c.size);
    core::parallel_for(tasks, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t i = lo, to = at[t]; i < hi; ++i) {
            if (first[i] != i) continue;
            c.row[to] = static_cast<std::uint32_t>(i);
            c.base[to++] = {row_sum[i], result[i], mixed[i]};
        }
    });
    return c;
}

// The buffers one thread tests its inputs in, one input after another: reused, they are
// mapped into memory once (in large pages where the system grants them), not once per input.
struct Scratch {
    Scratch(std::size_t n, int bits)
        : room(partition_room(n, bits)),
          entries(std::make_unique_for_overwrite<Entry[]>(room << bits)),
          size(std::size_t{1} << bits),
          overflow(std::size_t{1} << bits) {
        core::prefer_huge_pages(entries.get(), (room << bits) * sizeof(Entry));
    }
    std::size_t room;
    // Partition b holds its first entries at b * room, size[b] of them; every slot is written
    // before it is read, so there is no zeroing pass.
    std::unique_ptr<Entry[]> entries;
    std::vector<std::size_t> size;
    std::vector<std::vector<Entry>> overflow;
    std::vector<GroupSlot> table;
};

NoEffectRecord test_input(const InputColumns& inputs, const Combinations& combos, std::size_t p,
                          Scratch& scratch) {
    const std::size_t n = combos.size;
    const auto col = inputs.columns[p];
    const int bits = partition_bits(n);
    const int shift = 64 - bits;
    auto partition_of = [&](std::uint64_t g) { return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(g >> shift); };

    // The combinations go to their partitions in one pass.
    Entry* const entries = scratch.entries.get();
    const std::size_t room = scratch.room;
    std::vector<std::size_t>& size = scratch.size;
    std::fill(size.begin(), size.end(), 0);
    for (auto& o : scratch.overflow) o.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& c = combos.base[i];
        const std::uint64_t g = ml::mix64(c.group - cell_hash(col[combos.row[i]], p));
        const std::size_t b = partition_of(g);
        const Entry e{g, c.result, c.mixed};
        if (size[b] < room) entries[b * room + size[b]++] = e;
        else scratch.overflow[b].push_back(e);
    }

    // One table serves every partition: a slot stamped with another partition counts as free,
    // so it is cleared once per input, not between partitions. A group is counted when it first
    // holds a second combination (a test) and when it first shows that and a second outcome (a
    // change); the order the combinations come in does not change the counts.
    NoEffectRecord r;
    std::size_t largest = 0;
    for (std::size_t b = 0; b < size.size(); ++b) largest = std::max(largest, size[b] + scratch.overflow[b].size());
    std::vector<GroupSlot>& table = scratch.table;
    table.assign(std::bit_ceil(2 * largest), GroupSlot{});
    for (std::size_t b = 0; b < size.size(); ++b) {
        const std::size_t count = size[b] + scratch.overflow[b].size();
        if (count < 2) continue;
        const auto stamp = static_cast<std::uint32_t>(b + 1);
        const std::size_t mask = std::bit_ceil(2 * count) - 1;
        auto take = [&](const Entry& en) {
            std::size_t i = static_cast<std::size_t>(en.group) & mask;
            while (table[i].partition == stamp && table[i].group != en.group) i = (i + 1) & mask;
            GroupSlot& g = table[i];
            if (g.partition != stamp) {
                g = {en.group, en.result, stamp, false, en.mixed != 0};
                return;
            }
            const bool sig_varies = g.sig_varies || en.mixed != 0 || en.result != g.first_result;
            r.tests += !g.value_varies;
            r.changed += sig_varies && !(g.value_varies && g.sig_varies);
            g.value_varies = true;
            g.sig_varies = sig_varies;
        };
        for (std::size_t e = b * room; e < b * room + size[b]; ++e) take(entries[e]);
        for (const Entry& en : scratch.overflow[b]) take(en);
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
    if (m < 2) return std::vector<NoEffectRecord>(m);
    return no_effect_inputs(inputs, std::span<const std::uint32_t>(distinct_results(sig).index), threads);
}

std::vector<NoEffectRecord> no_effect_inputs(const InputColumns& inputs,
                                             std::span<const std::uint32_t> result, unsigned threads) {
    const std::size_t n = inputs.rows(), m = inputs.width();
    check_shape(inputs, n, "no_effect_inputs");
    if (result.size() != n && m > 0)
        throw std::invalid_argument("no_effect_inputs: results and inputs differ in rows");
    std::vector<NoEffectRecord> out(m);
    if (m < 2) return out;

    std::vector<std::uint64_t> row_sum(n, 0);
    core::parallel_for((n + ROWS_PER_TASK - 1) / ROWS_PER_TASK, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = lo; i < hi; ++i) row_sum[i] += cell_hash(inputs.columns[j][i], j);
    });
    const Combinations combos = combinations_of(row_sum, result, threads);

    // Each thread tests every workers-th input in its own buffers.
    const std::size_t workers = std::min<std::size_t>(core::resolve_threads(threads), m);
    core::parallel_for(workers, threads, [&](std::size_t w) {
        Scratch scratch(combos.size, partition_bits(combos.size));
        for (std::size_t p = w; p < m; p += workers) out[p] = test_input(inputs, combos, p, scratch);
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
