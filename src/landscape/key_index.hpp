// Dense ids for 64-bit keys (row hashes), in order of first appearance: an open-addressing
// table with linear probing, sized once for the number of keys it will see.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "ml/rng.hpp"

namespace hv::landscape::detail {

class KeyIndex {
public:
    explicit KeyIndex(std::size_t expected_keys) {
        std::size_t capacity = std::bit_ceil(expected_keys * 2 + 16);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }

    // The id of `key`: its existing id, or the next unused one (0, 1, 2, ...).
    std::uint32_t insert(std::uint64_t key) {
        std::size_t i = static_cast<std::size_t>(ml::mix64(key)) & mask_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.id == EMPTY) {
                s.key = key;
                s.id = size_++;
                return s.id;
            }
            if (s.key == key) return s.id;
            i = (i + 1) & mask_;
        }
    }

    std::uint32_t size() const { return size_; }

private:
    static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t id = EMPTY;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint32_t size_ = 0;
};

// The bits of a value as an equality key: 0.0 and -0.0 give one key, every NaN another.
inline std::uint64_t value_key(double v) {
    if (v != v) return 0x7ff8000000000000ULL;
    return std::bit_cast<std::uint64_t>(v + 0.0);
}

}  // namespace hv::landscape::detail
