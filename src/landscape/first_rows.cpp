#include "landscape/first_rows.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/huge_pages.hpp"
#include "core/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::landscape::detail {

namespace {

constexpr std::size_t TARGET_PARTITION = 2048;
constexpr std::size_t ROWS_PER_TASK = 1 << 16;
constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();

// A row and its key's hash, as the partitions hold them. The mix is a bijection, so equal
// hashes are equal keys: the tables compare hashes and never read the keys again.
struct Hashed {
    std::uint64_t hash;
    std::uint32_t row;
};

struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t row = 0;
    std::uint32_t partition = 0;  // 1 + the partition whose key holds the slot; 0: never used
};

}  // namespace

std::vector<std::uint32_t> first_rows(std::span<const std::uint64_t> keys, unsigned threads) {
    const std::size_t n = keys.size();
    if (n >= EMPTY) throw std::invalid_argument("first_rows: too many rows");
    std::vector<std::uint32_t> first(n);
    if (n == 0) return first;
    const int bits = std::max(0, static_cast<int>(std::bit_width(n / TARGET_PARTITION)) - 1);
    const std::size_t partitions = std::size_t{1} << bits;
    // The partition takes the hash's top bits, the slot in its table the low ones.
    auto partition_of = [&](std::uint64_t h) { return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - bits)); };

    // Rows by partition, in row order within each: every task counts its stretch of rows,
    // then writes them after the earlier tasks' rows of the same partition.
    const std::size_t tasks = (n + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    std::vector<std::size_t> at(tasks * partitions, 0);
    core::parallel_for(tasks, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t i = lo; i < hi; ++i) ++at[t * partitions + partition_of(ml::mix64(keys[i]))];
    });
    std::vector<std::size_t> start(partitions + 1, 0);
    std::size_t largest = 0;
    for (std::size_t p = 0, sum = 0; p < partitions; ++p) {
        start[p] = sum;
        for (std::size_t t = 0; t < tasks; ++t) {
            const std::size_t count = at[t * partitions + p];
            at[t * partitions + p] = sum;
            sum += count;
        }
        start[p + 1] = sum;
        largest = std::max(largest, start[p + 1] - start[p]);
    }
    // Every entry is written before it is read: no zeroing pass.
    const auto order = std::make_unique_for_overwrite<Hashed[]>(n);
    core::prefer_huge_pages(order.get(), n * sizeof(Hashed));
    core::parallel_for(tasks, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t i = lo; i < hi; ++i) {
            const std::uint64_t h = ml::mix64(keys[i]);
            order[at[t * partitions + partition_of(h)]++] = {h, static_cast<std::uint32_t>(i)};
        }
    });

    // Each thread searches every workers-th partition in one table of its own: a slot stamped
    // with another partition counts as free, so the table is cleared once, not per partition.
    const std::size_t workers = std::min<std::size_t>(core::resolve_threads(threads), partitions);
    core::parallel_for(workers, threads, [&](std::size_t w) {
        std::vector<Slot> table(std::bit_ceil(2 * largest));
        for (std::size_t p = w; p < partitions; p += workers) {
            const std::size_t lo = start[p], hi = start[p + 1];
            if (lo == hi) continue;
            const auto stamp = static_cast<std::uint32_t>(p + 1);
            const std::size_t mask = std::bit_ceil(2 * (hi - lo)) - 1;
            for (std::size_t e = lo; e < hi; ++e) {
                const Hashed en = order[e];
                std::size_t s = static_cast<std::size_t>(en.hash) & mask;
                while (table[s].partition == stamp && table[s].hash != en.hash) s = (s + 1) & mask;
                if (table[s].partition != stamp) table[s] = {en.hash, en.row, stamp};
                first[en.row] = table[s].row;
            }
        }
    });
    return first;
}

}  // namespace hv::landscape::detail
