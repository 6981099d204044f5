#include "landscape/first_rows.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "core/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::landscape::detail {

namespace {

constexpr std::size_t TARGET_PARTITION = 2048;
constexpr std::size_t ROWS_PER_TASK = 1 << 16;
constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();

struct Slot {
    std::uint64_t key = 0;
    std::uint32_t row = EMPTY;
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
    for (std::size_t p = 0, sum = 0; p < partitions; ++p) {
        start[p] = sum;
        for (std::size_t t = 0; t < tasks; ++t) {
            const std::size_t count = at[t * partitions + p];
            at[t * partitions + p] = sum;
            sum += count;
        }
        start[p + 1] = sum;
    }
    std::vector<std::uint32_t> order(n);
    core::parallel_for(tasks, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        for (std::size_t i = lo; i < hi; ++i)
            order[at[t * partitions + partition_of(ml::mix64(keys[i]))]++] = static_cast<std::uint32_t>(i);
    });

    core::parallel_for(partitions, threads, [&](std::size_t p) {
        const std::size_t lo = start[p], hi = start[p + 1];
        if (lo == hi) return;
        std::vector<Slot> table(std::bit_ceil(2 * (hi - lo)));
        const std::size_t mask = table.size() - 1;
        for (std::size_t e = lo; e < hi; ++e) {
            const std::uint32_t row = order[e];
            const std::uint64_t key = keys[row];
            std::size_t s = static_cast<std::size_t>(ml::mix64(key)) & mask;
            while (table[s].row != EMPTY && table[s].key != key) s = (s + 1) & mask;
            if (table[s].row == EMPTY) table[s] = {key, row};
            first[row] = table[s].row;
        }
    });
    return first;
}

}  // namespace hv::landscape::detail
