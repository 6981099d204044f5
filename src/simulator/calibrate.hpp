// Risk calibration: the risk per trade at which the trade model's typical maximum drawdown
// over the backtest's trade count equals the backtest's own drawdown.
#pragma once

#include <cstdint>
#include <optional>

namespace hv::simulator {

// Median, over `paths` simulated trade sequences of max(trunc(trades), 5) trades, of the
// maximum drawdown in units of R. Each path draws its trades' uniforms in order, path after
// path, and is reduced as it goes, so memory does not grow with the trade count.
double median_max_drawdown_R(double profit_factor, double win_rate_pct, double trades,
                             int paths = 4000, std::uint64_t seed = 7);

// Risk per trade in percent (0.05 to 10, 2 decimals), or absent when the drawdown is
// missing, zero or negative, the trade count is missing or zero, or the model shows no
// drawdown at all.
std::optional<double> calibrate_risk(double profit_factor, double win_rate_pct,
                                     std::optional<double> trades,
                                     std::optional<double> drawdown_pct);

// The calibration's last step: drawdown in percent over the median drawdown in R, held
// within 0.05 to 10 and rounded to 2 decimals; absent unless the median is above 0.
std::optional<double> _risk_from_median(double drawdown_pct, double median_R);

}  // namespace hv::simulator
