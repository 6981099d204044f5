// The first row of every 64-bit key (row hashes): which rows repeat an earlier one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hv::landscape::detail {

// For every row, the first row with the same key (keys compared whole, as KeyIndex does). The
// rows are partitioned by bits of their key's hash so that each partition's keys fit a small
// table in cache; the partitions are searched in parallel (0 threads: every processor).
std::vector<std::uint32_t> first_rows(std::span<const std::uint64_t> keys, unsigned threads = 0);

}  // namespace hv::landscape::detail
