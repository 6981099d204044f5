/*
 * Looks a firm up by exact key in a linear scan, with the first table entry as fallback.
 */
#include "simulator/firms.hpp"

namespace hv::simulator {

const FirmRules* find_firm(std::string_view key) {
    for (const auto& f : FIRMS)
        if (f.key == key) return &f;
    return nullptr;
}

const FirmRules& rules_for(std::string_view key) {
    const FirmRules* f = find_firm(key);
    return f ? *f : FIRMS.front();
}

}  // namespace hv::simulator
