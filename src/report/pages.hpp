// The report's page functions. Each draws its page (and any continuation pages) through the
// rendering pass's _Doc, starting with new_page and ending with end_page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "oos/walk_forward.hpp"
#include "report/frame.hpp"
#include "simulator/challenge.hpp"

namespace hv::report {

using Sims = std::vector<simulator::ChallengeResult>;

// The summary's phrase on the firm's limit: that the profiles were filtered to keep drawdown
// inside it, only when the chosen profile really is inside it; otherwise that none was, or that
// drawdown could not be checked. Empty without a firm limit.
std::string firm_phrase(const core::EvalResult& r);

// What the summary says of the run behind the export, as (label, value) lines: the strategy,
// the symbol and timeframe, and the test window, each only when the export's metadata (or, for
// the window, the evaluation) names it.
std::vector<std::pair<std::string, std::string>> run_lines(const core::EvalResult& r);

// The verdict paragraph of the summary page.
std::string _verdict_text(const core::EvalResult& r);

void _p_summary(_Doc& doc);
void _p_inputs(_Doc& doc);

// What the out-of-sample run must reach. A bound whose metric the export has no column for is
// absent: no bound is set from a default standing in for it.
struct Envelope {
    std::optional<double> pf_min;  // absent without a profit-factor column
    std::optional<double> pf_tgt;
    std::optional<double> dd_is;   // absent without a drawdown column
    std::optional<double> dd_max;
    std::optional<double> exp_is;   // net profit per trade, when known
    std::optional<double> exp_min;
    // Why the net profit per trade is unknown ("no net-profit column", "no trade column");
    // empty when it is known or when the pass made no trades.
    std::string exp_missing;
};
Envelope _envelope(const core::EvalResult& r);

void _p_oos_plan(_Doc& doc);
void _p_diagnostics(_Doc& doc);
// The closing box's title and body: the brand's call to action for a Good or Very Good report,
// wording that does not call the inputs a robust core for a Fair, poorer or unfit one.
struct CallToAction {
    std::string title, body;
};
CallToAction call_to_action_text(const core::EvalResult& r, const Brand& b);

void _p_readiness(_Doc& doc);

// Colour of a pass percentage on the challenge page.
Rgb challenge_colour(double pass_pct);
void _challenge_panel(Canvas& c, double x, double y, double w, double h,
                      const simulator::ChallengeResult& s, Rgb (*colour_rule)(double));
void _p_challenge(_Doc& doc, const Sims* sims, const Sims* sims_1pct);
// The out-of-sample page with the comparison (when given) and the walk-forward section (when
// given) below it.
void _p_oos(_Doc& doc, const core::Json* oos, const oos::WalkForward* walk_forward);
// The walk-forward section from baseline y, on a continuation page when it does not fit;
// returns the baseline below it.
double _walk_forward_section(_Doc& doc, const oos::WalkForward& w, double y);

}  // namespace hv::report
