// The out-of-sample plan page: how to run the test, the acceptance envelope, and which inputs
// drive the results.
#include <algorithm>

#include "core/format.hpp"
#include "report/boxes.hpp"
#include "report/names.hpp"
#include "report/charts.hpp"
#include "report/pages.hpp"
#include "report/result_charts.hpp"
#include "report/text.hpp"
#include "report/values.hpp"

namespace hv::report {

namespace {

using core::sentence_fixed;
using core::sentence_thousands;

// Joins the names with commas, each passed through shown_name. An empty list gives an empty
// string, and the page itself supplies the word "none" in that case.
std::string names_or_none(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + shown_name(n);
    return out;
}

}  // namespace

// Derives the acceptance limits from the recommended pass, falling back to the profile median
// where the pass lacks a value. A metric whose column was not measured leaves its optional fields
// unset, so callers must test them before reading.
Envelope _envelope(const core::EvalResult& r) {
    const core::Json& pass = r.rec_pass;
    Envelope e;
    if (measured(r, "profit_factor")) {
        const double pf = num_at(pass, "pf").value_or(r.med_pf);
        // Only the part of the profit factor above 1 counts as edge. A PF of 1.5 gives an edge of
        // 0.5, so the minimum is 1.2 and the target 1.35. At or below 1 the edge is zero and both
        // come out as 1.
        const double edge = std::max(pf - 1, 0.0);
        e.pf_min = 1 + 0.4 * edge;
        e.pf_tgt = 1 + 0.7 * edge;
    }
    if (measured(r, "drawdown")) {
        const double dd = num_at(pass, "dd").value_or(r.med_dd);
        e.dd_is = dd;
        e.dd_max = 1.5 * dd;
        // The tighter of the two caps wins. An in-sample drawdown of 8 allows 12, but a firm limit
        // of 10 brings that down to 9.
        if (auto limit = firm_limit(r)) e.dd_max = std::min(*e.dd_max, 0.9 * *limit);
    }
    // Net profit per trade needs both columns. Only one reason is kept, so when both are absent
    // the trades reason is the one shown.
    if (!measured(r, "trades")) {
        e.exp_missing = missing_reason("trades");
    } else if (!measured(r, "net_profit")) {
        e.exp_missing = missing_reason("net_profit");
    } else {
        const double trades = num_at(pass, "trades").value_or(r.med_trades);
        const double profit = num_at(pass, "profit").value_or(r.med_profit);
        // Guards the division. With zero trades the value, the minimum and the reason all stay
        // empty, and the page then draws no chip for this metric.
        if (trades != 0) {
            e.exp_is = profit / trades;
            e.exp_min = 0.4 * *e.exp_is;
        }
    }
    return e;
}

// Lays the page out from top to bottom, y falling as it goes. Each block takes its start from
// where the wrapped text above it ended, so longer text pushes the later blocks down.
void _p_oos_plan(_Doc& doc) {
    Canvas& c = doc.c;
    const core::EvalResult& r = doc.res;
    const double top = doc.new_page("Out-of-Sample Plan");
    _section(c, MARGIN, top, "How to run the out-of-sample test");
    const std::string steps[] = {
        "1.  Load tested pass #" + pass_id_text(r.rec_pass) +
            " exactly as listed. The values are a set; do not mix in values from other passes.",
        "2.  Run one backtest on a period never used in optimization, ideally at least as long as "
        "the in-sample window.",
        "3.  Accept the strategy only if the result lands inside the envelope below, then upload it "
        "to Halvenor to score it.",
        "4.  Before the next optimization: remove inputs marked No effect and widen any range whose "
        "best value sits at its edge.",
    };
    double y = top - 20;
    for (const auto& step : steps) y = _wrap(c, MARGIN, y, step, "Body", 8.4, INK, CW, 12) - 3;
    y += 3;  // the gap follows a step, not the last one

    const double ey = y - 16;
    _section(c, MARGIN, ey, "Acceptance envelope");
    const Envelope env = _envelope(r);
    struct Chip {
        std::string label, value, note;
    };
    std::vector<Chip> chips;
    // pf_min and pf_tgt are set together in _envelope, so testing one is enough to read both. The
    // same holds for dd_max with dd_is, and for exp_min with exp_is.
    if (env.pf_min)
        chips.push_back({"PF · target ≥ " + sentence_fixed(*env.pf_tgt, 2), "≥ " + sentence_fixed(*env.pf_min, 2), ""});
    else
        chips.push_back({"Profit factor", DASH, missing_reason("profit_factor")});
    if (env.dd_max)
        chips.push_back({"Max DD · IS " + sentence_fixed(*env.dd_is, 1) + "%", "≤ " + sentence_fixed(*env.dd_max, 1) + "%", ""});
    else
        chips.push_back({"Max DD", DASH, missing_reason("drawdown")});
    if (env.exp_min)
        chips.push_back({"Net/trade · IS " + sentence_thousands(*env.exp_is, 1),
                         "≥ " + sentence_thousands(*env.exp_min, 1), ""});
    else if (!env.exp_missing.empty())
        chips.push_back({"Net/trade", DASH, env.exp_missing});
    if (r.trades_per_day && *r.trades_per_day != 0)
        chips.push_back({"Trades/day · IS", "~" + sentence_fixed(*r.trades_per_day, 2), ""});
    // The profit factor and drawdown branches each add a chip whether measured or not, so n is
    // between 2 and 4 and the division below cannot be by zero. With four chips, the three gaps of
    // 12 take 36 from the width and the rest is shared equally.
    const double n = static_cast<double>(chips.size());
    const double chip_w = (CW - (n - 1) * 12) / n;
    for (std::size_t i = 0; i < chips.size(); ++i)
        _chip(c, MARGIN + static_cast<double>(i) * (chip_w + 12), ey - 70, chip_w, 50,
              chips[i].label, chips[i].value, GOLD, chips[i].note);

    std::string limit;
    if (auto lim = firm_limit(r))
        limit = " and inside 90% of " + r.firm_label + "'s " + _fmt(*lim) + "% max loss";
    // The 40%, 70% and 1.5x here, and the 90% in the limit clause, are typed out by hand. They
    // repeat the factors used in _envelope, so a change there must be made here too.
    const std::string explanation =
        "IS = in-sample. Minimums keep at least 40% of the in-sample edge (Halvenor's 'partly "
        "holds' line); targets keep 70% ('holds up'). Drawdown may rise to 1.5x in-sample" +
        limit +
        ". A collapse in trade frequency is itself a warning sign that the entry logic behaves "
        "differently out of sample.";
    const double after = _wrap(c, MARGIN, ey - 84, explanation, "Body", 7.4, INK_SOFT, CW, 10);

    const double iy = after - 14;
    _section(c, MARGIN, iy, "Where the results come from");
    if (!r.params.empty()) {
        ChartSize size = impact_size(static_cast<int>(std::min<std::size_t>(r.params.size(), 12)));
        // Caps the height at the space left on the page. The image is placed 16 below the heading,
        // so at the full cap its bottom edge is 4 above FLOOR. The cap comes before the chart is
        // requested because the drawing callback reads the same size.
        size.h = std::min(size.h, iy - 20 - FLOOR);
        // Long text above can use up the space, leaving a height of zero or less; the chart is
        // then left out.
        if (size.h > 0)
            c.image(doc.chart("impact", [&] { return result_impact(r, ChartFormat::png, size); }),
                    MARGIN - 4, iy - 16 - size.h, size.w, size.h);
    }

    const double rx = MARGIN + 330;
    double ry = iy - 24;
    // The pairs point at the lists inside the result, so nothing is copied.
    const std::pair<const char*, const std::vector<std::string>*> groups[] = {
        {"No effect — remove or fix", &r.no_effect},
        {"Best value at range edge — widen", &r.edge_inputs},
        {"Drawdown drivers — keep fixed", &r.dd_drivers},
    };
    for (const auto& [title, names] : groups) {
        c.text(rx, ry, title, "Body-Bold", 8, INK);
        const bool none = names->empty();
        // The next group starts from the position returned here, so a list that wraps over several
        // lines moves the following title down instead of running into it.
        ry = _wrap(c, rx, ry - 12, none ? "none" : names_or_none(*names), "Mono", 7.2,
                   none ? INK_SOFT : RED, CW - 330, 10) - 8;
    }
    doc.end_page();
}

}  // namespace hv::report
