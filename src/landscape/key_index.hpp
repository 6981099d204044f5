// Dense ids for 64-bit keys (row hashes), in order of first appearance: an open-addressing
// table with linear probing that doubles when half full, so a column of few distinct values
// stays small whatever its length.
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
    explicit KeyIndex(std::size_t expected_keys = 0) { rehash(std::bit_ceil(expected_keys * 2 + 16)); }

    // The id of `key`: its existing id, or the next unused one (0, 1, 2, ...).
    std::uint32_t insert(std::uint64_t key) {
        for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.id == EMPTY) {
                s.key = key;
                s.id = size_++;
                if (2 * static_cast<std::size_t>(size_) > slots_.size()) rehash(slots_.size() * 2);
                return size_ - 1;
            }
            if (s.key == key) return s.id;
        }
    }

    std::uint32_t size() const { return size_; }

private:
    static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t id = EMPTY;
    };

    std::size_t slot_of(std::uint64_t key) const { return static_cast<std::size_t>(ml::mix64(key)) & mask_; }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        mask_ = capacity - 1;
        for (const Slot& s : old) {
            if (s.id == EMPTY) continue;
            std::size_t i = slot_of(s.key);
            while (slots_[i].id != EMPTY) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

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
