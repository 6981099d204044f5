// The report's page functions. Each draws its page (and any continuation pages) through the
// rendering pass's _Doc, starting with new_page and ending with end_page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "report/frame.hpp"
#include "simulator/challenge.hpp"

namespace hv::report {

using Sims = std::vector<simulator::ChallengeResult>;

// The verdict paragraph of the summary page.
std::string _verdict_text(const core::EvalResult& r);

void _p_summary(_Doc& doc);
void _p_inputs(_Doc& doc);

// What the out-of-sample run must reach.
struct Envelope {
    double pf_min = 1.0;
    double pf_tgt = 1.0;
    double dd_is = 0.0;
    double dd_max = 0.0;
    std::optional<double> exp_is;   // net profit per trade, when known
    std::optional<double> exp_min;
};
Envelope _envelope(const core::EvalResult& r);

void _p_oos_plan(_Doc& doc);
void _p_diagnostics(_Doc& doc);
void _p_readiness(_Doc& doc);

// Colour of a pass percentage on the challenge page.
Rgb challenge_colour(double pass_pct);
void _challenge_panel(Canvas& c, double x, double y, double w, double h,
                      const simulator::ChallengeResult& s, Rgb (*colour_rule)(double));
void _p_challenge(_Doc& doc, const Sims* sims, const Sims* sims_1pct);
void _p_oos(_Doc& doc, const core::Json& oos);

}  // namespace hv::report
