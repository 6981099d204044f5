/*
 * Finds a profile by its id and lays a profile out as JSON; ids are matched by search, because the
 * list is ordered by rank.
 */
#include "evaluate/context.hpp"

#include <stdexcept>

namespace hv::evaluate {

const Profile& Context::profile(int id) const {
    for (const auto& p : profiles)
        if (p.id == id) return p;
    // Throwing lets chosen() and highest() return a plain reference without a null case.
    throw std::out_of_range("no performance profile with id " + std::to_string(id));
}

Json profile_row(const Profile& p) {
    return Json{{"id", p.id},
                {"passes", p.passes},
                {"distinct", p.distinct},
                {"composite", p.composite},
                {"pf", core::optional_json(p.pf)},
                {"dd", core::optional_json(p.dd)},
                {"trades", core::optional_json(p.trades)},
                {"profit", core::optional_json(p.profit)},
                {"eligible", p.eligible},
                {"fit", p.fit},
                {"selected", p.selected},
                {"alt", p.alt},
                {"rank", p.rank}};
}

}  // namespace hv::evaluate
