/*
 * Finds a firm's row by exact, case-sensitive key match.
 */
#include "evaluate/firm_limits.hpp"

namespace hv::evaluate {

const FirmLimit& firm_limit(std::string_view key) {
    for (const auto& row : FIRM_LIMITS)
        if (row.key == key) return row;
    // Relies on "none" staying the last row of the table.
    return FIRM_LIMITS.back();
}

}  // namespace hv::evaluate
