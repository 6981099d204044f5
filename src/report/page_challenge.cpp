// The prop-firm challenge page: the strategy screen's verdict and the simulated odds of passing
// a two-phase challenge for up to two firms.
#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "report/boxes.hpp"
#include "report/names.hpp"
#include "report/pages.hpp"
#include "report/text.hpp"
#include "report/values.hpp"

namespace hv::report {

namespace {

using core::fixed;
using core::sentence_fixed;

const Rgb P_GREEN = rgb("#4E8D6E"), P_GOLD = rgb("#A8863B"), P_BRICK = rgb("#C06B43");
const Rgb MUTED = rgb("#8F8A7C");

// The input names of all strategy flags, each once, in order of first appearance.
std::vector<std::string> flagged_inputs(const core::Json& flags) {
    std::vector<std::string> names;
    if (!flags.is_array()) return names;
    for (const auto& flag : flags) {
        // The order of these tests matters: the key is looked up only in an object, and its value
        // is read only once it is known to be there. A flag of another shape is passed over and
        // the rest still count.
        if (!flag.is_object() || !flag.contains("inputs") || !flag["inputs"].is_array()) continue;
        for (const auto& name : flag["inputs"]) {
            if (!name.is_string()) continue;
            const std::string n = name.get<std::string>();
            // A linear search keeps the order of first appearance, which a sorted set would lose.
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
    }
    return names;
}

// The reasons behind a strategy level: each flag's title and, after a dash, its detail.
std::vector<std::string> flag_reasons(const core::Json& flags) {
    std::vector<std::string> reasons;
    if (!flags.is_array()) return reasons;
    for (const auto& flag : flags) {
        // A flag with neither text gives no reason, and one with a single text gives it without
        // the dash, so no bullet in the banner is empty or ends in a dash.
        const std::string title = text_at(flag, "title"), detail = text_at(flag, "detail");
        if (title.empty() && detail.empty()) continue;
        reasons.push_back(title.empty() ? detail : detail.empty() ? title : title + " — " + detail);
    }
    return reasons;
}

// The banner of a strategy whose level is not "ok": caption, headline, every reason, and the
// flagged inputs; returns the y below it.
double strategy_banner(Canvas& c, const core::EvalResult& r, double y) {
    // Only "unfit" gets the brick colours and the hard caption; whatever other level reaches this
    // function is shown as a matter for review.
    const bool unfit = r.strategy_level == "unfit";
    const Rgb border = unfit ? P_BRICK : P_GOLD;
    const Rgb fill = unfit ? rgb("#FAEEE7") : rgb("#FAF3E0");
    const char* caption = unfit ? "NOT SUITABLE FOR PROP-FIRM CHALLENGES" : "REVIEW AGAINST FIRM RULES";
    const std::vector<std::string> names = flagged_inputs(r.strategy_flags);
    std::string flagged;
    if (!names.empty()) {
        flagged = "Flagged inputs: ";
        for (std::size_t i = 0; i < names.size(); ++i)
            flagged += (i ? ", " : "") + shown_name(names[i]);
    }
    const std::vector<std::string> reasons = flag_reasons(r.strategy_flags);
    const double inner = CW - 28, reason_inner = inner - 10;
    // The box is filled before its text is drawn, so its height has to be worked out first. Font,
    // size, width and line step here must equal those of the _wrap calls below, or the text would
    // run out of the box or leave a gap.
    const double head_h = 12 * static_cast<double>(_lines(c, r.strategy_headline, "Body", 8.6, inner).size());
    double reasons_h = 0;
    for (const auto& reason : reasons) reasons_h += _wrap_h(c, reason, "Body", 7.8, reason_inner, 10.5) + 2;
    const double flag_h = names.empty() ? 0.0 : 10 * static_cast<double>(_lines(c, flagged, "Mono", 7, inner).size());
    // 24 units cover the caption and 8 the bottom edge. A one-line headline with no reasons and no
    // flagged inputs gives 24 + 12 + 8 = 44, and the function then returns y - 60.
    const double bh = 24 + head_h + reasons_h + flag_h + 8;
    c.round_rect(MARGIN, y - bh, CW, bh, 5, fill, border, 1);
    c.text(MARGIN + 14, y - 17, caption, "Mono", 7.6, border);
    double at = _wrap(c, MARGIN + 14, y - 31, r.strategy_headline, "Body", 8.6, INK, inner, 12);
    for (const auto& reason : reasons) {
        c.circle(MARGIN + 16, at + 2.6, 1.6, border);
        // The 2 units taken off here are the gap that reasons_h added for each reason; change both
        // together.
        at = _wrap(c, MARGIN + 24, at, reason, "Body", 7.8, INK_SOFT, reason_inner, 10.5) - 2;
    }
    if (!names.empty()) _wrap(c, MARGIN + 14, at, flagged, "Mono", 7, MUTED, inner, 10);
    return y - (bh + 16);
}

// The box that stands where the odds would: a title and why there are none.
void no_odds_box(Canvas& c, double y, const std::string& title, const std::string& why) {
    // The box runs from y - 120 up to y - 30, so it keeps 30 units clear of the y it is given,
    // whether a banner stands above it or not.
    c.round_rect(MARGIN, y - 120, CW, 90, 6, rgb("#FAEEE7"), P_BRICK, 1);
    c.text(MARGIN + 20, y - 64, title, "Disp", 15, INK);
    _wrap(c, MARGIN + 20, y - 84, why, "Body", 9, INK_SOFT, CW - 40, 13);
}

// Builds the sentence from the first firm's result alone, so it holds for the other firm only as
// far as both were simulated with the same risk, rate and payoff.
std::string introduction(const core::EvalResult& r, const simulator::ChallengeResult& s0) {
    std::string risk = _fmt(s0.risk_pct) + "% risk per trade";
    // The calibration is mentioned only when a nonzero calibrated risk exists and the drawdown it
    // is compared with was measured; otherwise the sentence would quote a drawdown of 0.0%.
    if (r.calibrated_risk && *r.calibrated_risk != 0 && measured(r, "drawdown"))
        risk += ", calibrated so the model reproduces pass #" + pass_id_text(r.rec_pass) + "'s " +
                sentence_fixed(num_at(r.rec_pass, "dd").value_or(0.0), 1) + "% backtest drawdown";
    std::string frequency;
    // A rate taken from the backtest is shown with the trades and trading days behind it; an
    // assumed one is labelled as such.
    if (!r.trades_per_day_assumed)
        frequency = counted(_fmt(s0.trades_per_day), "trade") + " per trading day (" +
                    counted(sentence_fixed(num_at(r.rec_pass, "trades").value_or(0.0), 0), "trade") +
                    " over " + counted(core::integer(r.trading_days), "trading day") + ")";
    else
        frequency = counted(_fmt(s0.trades_per_day), "trade") +
                    " per day (assumed: test window unknown)";
    const std::string win_note =
        r.med_winrate != 0 ? "" : " (assumed: no win-rate column in the export)";
    return "Monte Carlo of " + core::thousands(s0.n_sims, 0) +
           " simulated evaluations per firm for the recommended pass: " + risk + "; " + frequency +
           "; " + _fmt(s0.win_rate_pct) + "% win rate" + win_note + ", implied reward:risk " +
           _fmt(s0.payoff) + " : 1.";
}

}  // namespace

// Both limits belong to the better colour: 50 is green, 49.9 is gold, 25 is still gold and 24.9 is
// brick.
Rgb challenge_colour(double pass_pct) {
    if (pass_pct >= 50) return P_GREEN;
    if (pass_pct >= 25) return P_GOLD;
    return P_BRICK;
}

// x and y are the lower left corner, and the text hangs from the top edge y + h. With h = 126 the
// four rows stand at y + 100, 78, 56 and 34, so a smaller height brings the last row down towards
// the bottom edge.
void _challenge_panel(Canvas& c, double x, double y, double w, double h,
                      const simulator::ChallengeResult& s, Rgb (*colour_rule)(double)) {
    c.round_rect(x, y, w, h, 6, CREAM_CARD, rgb("#E7DEC9"), 0.8);
    // The clip lasts until restore; without the pair, later drawing would be cut to this panel.
    c.save();
    c.round_rect_clip(x, y, w, h, 6);  // the bar follows the panel's rounded corners
    c.rect(x, y, 3.5, h, GOLD);
    c.restore();
    c.text(x + 20, y + h - 24, upper(s.label), "Mono", 8, GOLD_DK);
    c.text(x + 20, y + h - 64, _fmt(s.overall_pass_pct) + "%", "Disp", 34,
           colour_rule(s.overall_pass_pct));
    c.text(x + 20, y + h - 78, "pass both phases", "Body", 8, INK_SOFT);
    // A median that is not finite drops the line, as converting it to an integer would be
    // undefined. The fraction is cut off, not rounded: 41.5 days prints as 41.
    if (std::isfinite(s.median_days_overall))
        c.text(x + 20, y + 16,
               "~" + core::integer(static_cast<long long>(std::trunc(s.median_days_overall))) +
                   " trading days to pass both",
               "Mono", 7.5, MUTED);

    const std::pair<const char*, std::string> rows[] = {
        {"Phase 1 pass", core::shortest(s.p1.pass_pct) + "%"},
        {"Phase 2 pass", core::shortest(s.p2.pass_pct) + "%"},
        {"Phase 1 breach", core::shortest(s.p1.breach_pct) + "%"},
        {"Usually breaches on", s.dominant_breach},
    };
    double base = y + h - 26;
    for (const auto& [label, value] : rows) {
        c.text(x + w / 2, base, label, "Body", 8.6, INK_SOFT);
        c.text(x + w - 20 - c.width(value, "Mono", 8.6), base, value, "Mono", 8.6, INK);
        c.line(x + w / 2, base - 7, x + w - 20, base - 7, rgb("#EFE8D8"), 0.5);
        base -= 22;
    }
}

void _p_challenge(_Doc& doc, const Sims* sims, const Sims* sims_1pct) {
    Canvas& c = doc.c;
    const core::EvalResult& r = doc.res;
    doc.new_page("Prop-Firm Challenge Outlook", false);
    double y = PH - 150;
    // An empty level counts as "ok", so a result without one gets no banner and no caution under
    // the introduction.
    const bool level_ok = r.strategy_level.empty() || r.strategy_level == "ok";
    if (!level_ok) y = strategy_banner(c, r, y);

    // A null pointer and an empty list both end here, which makes the front() call further down
    // valid. Each early return closes the page first, so the new_page above always has its
    // end_page.
    if (!sims || sims->empty()) {
        no_odds_box(c, y, "Challenge outlook: not recommended",
                    "The pass / breach simulation is withheld because the inputs include mechanics "
                    "that prop firms prohibit or that carry blow-up risk the model cannot fairly "
                    "estimate. Resolve the flagged inputs above, then re-run to see your odds.");
        doc.end_page();
        return;
    }
    // Each trade's payoff comes from the pass's profit factor: without that column any odds
    // would rest on a default standing in for it.
    if (!measured(r, "profit_factor")) {
        no_odds_box(c, y, "Challenge outlook: not measured",
                    "The pass / breach simulation needs the recommended pass's profit factor to "
                    "set each trade's payoff, and this export has no profit-factor column. Map one "
                    "on the column screen, then re-run to see your odds.");
        doc.end_page();
        return;
    }

    const simulator::ChallengeResult& s0 = sims->front();
    // From here each block takes the y the previous one returned, so a banner or a longer
    // introduction pushes everything below it down.
    y = _wrap(c, MARGIN, y, introduction(r, s0), "Body", 8.8, INK_SOFT, CW, 12.5) - 2;
    if (!level_ok)
        y = _wrap(c, MARGIN, y,
                  "These odds assume clean, independent trades and do not reflect the suitability "
                  "issues above.",
                  "Body", 8.4, P_BRICK, CW, 12) - 2;
    // This list is optional and is walked by its own length; it need not match the length of sims.
    if (sims_1pct && !sims_1pct->empty()) {
        std::string line = "At a flat 1% risk per trade instead: ";
        for (std::size_t i = 0; i < sims_1pct->size(); ++i)
            line += (i ? ", " : "") + (*sims_1pct)[i].label + " " +
                    _fmt((*sims_1pct)[i].overall_pass_pct) + "%";
        y = _wrap(c, MARGIN, y, line + ".", "Body", 8.4, MUTED, CW, 12) - 2;
    }
    y -= 14;
    // At most two panels are drawn, even if more firms were simulated. Each is 126 high on a step
    // of 142, which leaves 16 units between them; the model note then starts 18 below the last
    // panel.
    for (std::size_t i = 0; i < sims->size() && i < 2; ++i) {
        _challenge_panel(c, MARGIN, y - 126, CW, 126, (*sims)[i], challenge_colour);
        y -= 142;
    }
    _wrap(c, MARGIN, y - 2,
          "Model: each trade wins at the stated win rate for +payoff, otherwise loses one risk "
          "unit; payoff is implied by the pass's profit factor; trades arrive at the backtest's own "
          "daily rate. Grid or multi-position strategies stack risk, so real odds are lower than "
          "shown. Planning guidance, not a guarantee.",
          "Mono", 7, rgb("#9A9486"), CW, 9.5);
    doc.end_page();
}

}  // namespace hv::report
