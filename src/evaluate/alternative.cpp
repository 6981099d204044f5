/*
 * Describes the highest-ranked profile as an alternative when another one was chosen.
 * alternative_record gathers the passes labelled with that profile, lets pick_for select one, and
 * alt_diffs lists the parameters whose value in that pass departs from the recommendation.
 */
#include "evaluate/alternative.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/format.hpp"
#include "evaluate/recommend.hpp"

namespace hv::evaluate {

namespace {

const std::vector<double>& input_column(const InputsTable& inputs, const std::string& name) {
    auto it = std::find(inputs.names.begin(), inputs.names.end(), name);
    if (it == inputs.names.end()) throw std::logic_error("no analysed input named " + name);
    return inputs.columns[static_cast<std::size_t>(it - inputs.names.begin())];
}

}  // namespace

Json alt_diffs(const std::vector<core::ParamRec>& params, const InputsTable& inputs, std::size_t pos) {
    Json diffs = Json::array();
    for (const auto& p : params) {
        // Skipped before the lookup, so a parameter without effect needs no input column.
        if (p.no_effect) continue;
        const double v = input_column(inputs, p.name)[pos];
        // The tolerance grows with the recommended value: for 100 it is about 0.001, so 100.0005
        // counts as equal and 100.01 is listed. For 0 only 1e-8 remains.
        if (std::fabs(v - p.recommended) <= 1e-8 + 1e-5 * std::fabs(p.recommended)) continue;
        Json value = p.is_integer ? Json(static_cast<long long>(core::round_whole(v))) : Json(core::round_to(v, 6));
        diffs.push_back(Json{{"name", p.name}, {"value", value}});
    }
    return diffs;
}

std::optional<Alternative> alternative_record(const Context& ctx) {
    if (ctx.chosen_id == ctx.highest_id) return std::nullopt;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < ctx.pass_labels.size(); ++i)
        if (ctx.pass_labels[i] == ctx.highest_id) positions.push_back(i);
    // The same position feeds rec_pass and diffs, so both describe one pass.
    const Pick pick = pick_for(ctx, positions);
    Alternative alt;
    alt.record = Json{{"profile", profile_row(ctx.highest())},
                      {"rec_pass", pass_row(ctx, pick.position)},
                      {"diffs", alt_diffs(ctx.params, ctx.inputs, pick.position)}};
    alt.label = ctx.highest_id;
    return alt;
}

}  // namespace hv::evaluate
