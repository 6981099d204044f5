// The whole analysis of one upload, shared by the `halvenor analyze` command and the web
// report route so the two cannot drift apart: the evaluation, then the prop-firm challenge
// scenarios for the recommended pass (which store the calibrated risk in the result), then,
// when an out-of-sample export came with it, the walk-forward comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/window.hpp"
#include "evaluate/evaluate.hpp"
#include "evaluate/progress.hpp"
#include "oos/values.hpp"
#include "oos/walk_forward.hpp"
#include "simulator/challenge.hpp"

namespace hv::evaluate {

// Trades per day assumed when the evaluation found no trade frequency.
inline constexpr double DEFAULT_TPD = 1.0;
// Firms simulated for a result, in this order.
inline const std::vector<std::string> CHALLENGE_FIRMS = {"ftmo", "the5ers_new"};

inline constexpr const char* OOS_UNREADABLE =
    "Couldn't read out-of-sample performance from that file. Export it with the same metric "
    "columns as your optimization file.";

using Scenarios = std::vector<simulator::ChallengeResult>;

struct ChallengeScenarios {
    std::optional<Scenarios> sims;       // absent when the strategy is unfit for prop firms
    std::optional<Scenarios> sims_1pct;  // the same at a flat 1 % risk, when that differs
    double win_rate = 50.0;              // the win rate simulated, in percent
    double profit_factor = 0.0;          // the profit factor simulated (0 when unfit)
};

// Whether the export held the metric (its key is in `metrics_found`).
bool has_metric(const core::EvalResult& result, std::string_view key);

// The challenge scenarios of the result's recommended pass. Stores the calibrated risk in
// `result.calibrated_risk` (left absent when none can be calibrated or the strategy is unfit).
// Nothing is simulated for an unfit strategy. Without a profit-factor column the scenarios
// rest on the stand-in 1.0: whoever shows them checks `has_metric(result, "profit_factor")`.
ChallengeScenarios _challenge(core::EvalResult& result);

// The firms simulated for a result's firm key: a known firm outside the default pair comes
// first, followed by "ftmo"; anything else gives CHALLENGE_FIRMS.
std::vector<std::string> _challenge_firms(const std::string& firm);

// Whether a calibrated risk differs enough from 1 % to show a 1 % comparison as well.
bool _wants_one_percent(std::optional<double> calibrated_risk);

// The in-sample side of an out-of-sample comparison: for each metric the evaluation used
// (of profit factor, Sharpe ratio, drawdown, trades and net profit), the recommended pass's own
// value, else the winning profile's median.
oos::Metrics _is_metrics(const core::EvalResult& result);

// The recommended inputs of a result, input name -> recommended value, in the result's order.
core::Json _recommended_inputs(const core::EvalResult& result);

// The comparison record of an out-of-sample export against in-sample metrics, followed by
// `oos_source` (the file name), `oos_shape` (how the file was read) and `oos_sources` (metric
// key -> the column or label it came from); or, when no metrics could be read, a record of
// `error` and `reason` (why: the reader's message, or what was missing). `recommended` maps
// input names to values, to pick the export's rows.
core::Json compare_oos_file(const oos::Metrics& in_sample, const core::Json& recommended,
                            std::string_view bytes, std::string_view filename);

// compare_oos_file against the result's own in-sample metrics and recommended inputs.
core::Json _run_oos(const core::EvalResult& result, std::string_view bytes,
                    std::string_view filename);

struct OosUpload {
    std::string_view bytes;
    std::string filename;
};

struct AnalysisRequest {
    std::string_view bytes;
    std::string filename = "upload.csv";
    std::optional<Mapping> mapping;
    std::string firm = "ftmo";
    std::optional<core::Window> window;
    std::optional<OosUpload> oos;
    Progress progress;  // hears each stage as it starts; the PDF stage is the caller's
    // Hears when `bytes` are no longer read: after the reading of the table, unless an
    // out-of-sample upload is given (its comparison of two runs reads the export again).
    BytesRead bytes_read;
    // Rank passes by this metric key instead of the composite when two exports are joined.
    std::optional<std::string> walk_forward_metric;
};

struct Analysis {
    core::EvalResult result;
    std::optional<Scenarios> sims;
    std::optional<Scenarios> sims_1pct;
    double sim_win_rate = 50.0;    // unrounded
    double sim_pf = 0.0;           // the profit factor simulated, 0 when not simulated
    double sim_tpd = DEFAULT_TPD;  // the result's trades per day, or the default
    std::optional<core::Json> oos; // comparison with oos_source, or {error}
    oos::Metrics is_metrics;
    // Whether the in-sample ranking carried over; absent unless the export is forward-tested or
    // the out-of-sample file is a second run of the same grid.
    std::optional<oos::WalkForward> walk_forward;
};

// Runs the analysis. When the evaluation is not ok, only `result` is filled. Failures other
// than user-fixable ones propagate as exceptions.
Analysis analyze(const AnalysisRequest& request);

// {"result", "sims", "sims_1pct", "oos"}: absent parts are null; then "walk_forward" when
// it was measured.
core::Json public_dict(const Analysis& a);

}  // namespace hv::evaluate
