// The recommendation stage: profile medians, the recommended tested pass, its neighbours and
// plateau score, one ParamRec per analysed input, the window and trades per day.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "evaluate/context.hpp"

namespace hv::evaluate {

// Median of metric `key` over the chosen profile's passes when it is mapped, else `fallback`.
double med(const Context& ctx, Metric key, double fallback = 0.0);

// The recommended position among `positions` (ascending positions of one profile's passes) and
// its recommendation info. Needs the preparation stage and ctx.weights.
Pick pick_for(const Context& ctx, std::span<const std::size_t> positions);

// The recommended-pass row of position i: pass_id, composite (x 100, 1 decimal) and, for each
// mapped metric, pf, dd, trades, profit, rf, sharpe (3 decimals).
Json pass_row(const Context& ctx, std::size_t i);

// Edge retention, drawdown stability, plateau score and the neighbours summary of ctx.rec.
void summarise_neighbours(Context& ctx);

// The ParamRec of analysed input j for the pick in ctx.rec.
core::ParamRec param_rec(const Context& ctx, std::size_t j);

// The test window (the argument completed from the export's own, read by prepare, when a
// date is missing), the export's own description of its run (ctx.export_metadata), trading
// days and trades per day; needs ctx.rec_pass and ctx.med_trades.
void settle_window(Context& ctx, const std::optional<core::Window>& given);

// Fills the recommendation fields of ctx (after the profiles stage). `window` is the window
// argument of evaluate.
void recommend(Context& ctx, const std::optional<core::Window>& window);

}  // namespace hv::evaluate
