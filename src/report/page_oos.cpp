// The out-of-sample page: the comparison of a later export with the in-sample result, and
// whether the in-sample ranking of many passes carried over.
#include <algorithm>
#include <vector>

#include "core/format.hpp"
#include "oos/compare.hpp"
#include "oos/extract.hpp"
#include "report/pages.hpp"
#include "report/text.hpp"
#include "report/values.hpp"

namespace hv::report {

namespace {

Rgb level_colour(const std::string& level) {
    if (level == "robust") return rgb("#4E8D6E");
    if (level == "caution") return rgb("#A8863B");
    if (level == "weak" || level == "overfit") return rgb("#C06B43");
    return INK_SOFT;
}

const char* level_caption(const std::string& level) {
    if (level == "robust") return "HOLDS UP OUT-OF-SAMPLE";
    if (level == "overfit") return "EDGE DID NOT SURVIVE";
    if (level == "caution") return "PARTLY HOLDS";
    if (level == "weak") return "WEAK OUT-OF-SAMPLE";
    return "OUT-OF-SAMPLE";
}

std::string value_text(const core::Json& row, const char* key) {
    auto v = num_at(row, key);
    if (!v) return DASH;
    // Whole numbers stored as integers print without a point, floats in their shortest form;
    // a trade count is a count, whatever type it is stored as.
    const auto it = row.find(key);
    if (it->is_number_integer()) return core::integer(it->get<long long>());
    if (text_at(row, "key") == "trades") return core::plain(core::round_whole(*v));
    return core::shortest(*v);
}

// Why a row's in-sample value is absent, when the export had no column for it; empty when the
// metric was measured (or the row is not one of the export's metrics).
std::string in_sample_missing(const core::EvalResult& r, const core::Json& row) {
    const std::string key = text_at(row, "key");
    // Expectancy is net profit per trade: it needs both columns.
    const std::vector<std::string> needs =
        key == "expectancy" ? std::vector<std::string>{"net_profit", "trades"}
                            : std::vector<std::string>{key};
    for (const auto& k : needs)
        if (!measured(r, k)) return missing_reason(k);
    return {};
}

// The comparison of the recommended pass with the out-of-sample run; returns the baseline
// below it.
double comparison(_Doc& doc, const core::Json& oos) {
    Canvas& c = doc.c;
    const std::string level = text_at(oos, "level");
    const Rgb colour = level_colour(level);
    double y = PH - 165;
    c.text(MARGIN, y, level_caption(level), "Mono", 8, colour);
    y -= 22;
    y = _wrap(c, MARGIN, y, text_at(oos, "headline"), "Disp", 15, INK, CW, 18) - 22;

    double tx = MARGIN;
    if (auto wfe = num_at(oos, "wfe")) {
        // The figure keeps clear of the table beside it: a long one is set smaller.
        const std::string figure = core::sentence_fixed(*wfe, 0) + "%";
        const double room = 175, size = std::min(40.0, 40.0 * room / c.width(figure, "Disp", 40));
        c.text(MARGIN, y - 26, figure, "Disp", size, colour);
        c.text(MARGIN, y - 43, "Walk-forward efficiency", "Body", 8.6, INK_SOFT);
        c.text(MARGIN, y - 55, "(" + text_at(oos, "wfe_basis") + ")", "Mono", 7, rgb("#8F8A7C"));
        tx = MARGIN + 185;
    }
    const double is_x = PW - MARGIN - 132, oos_x = PW - MARGIN;
    const Rgb grey = rgb("#8F8A7C");
    c.text(tx, y, "METRIC", "Mono", 7, grey);
    c.text(is_x - c.width("IN-SAMPLE", "Mono", 7), y, "IN-SAMPLE", "Mono", 7, grey);
    c.text(oos_x - c.width("OUT-OF-SAMPLE", "Mono", 7), y, "OUT-OF-SAMPLE", "Mono", 7, grey);
    c.line(tx, y - 7, oos_x, y - 7, LINE, 0.7);
    double base = y - 7 - 15;
    const core::Json rows = oos.contains("rows") ? oos["rows"] : core::Json::array();
    if (rows.is_array())
        for (const core::Json& row : rows) {
            c.text(tx, base, text_at(row, "label"), "Body", 9, INK);
            const std::string is = value_text(row, "is"), out = value_text(row, "oos");
            const double is_left = is_x - c.width(is, "Mono", 9);
            c.text(is_left, base, is, "Mono", 9, INK_SOFT);
            if (is == DASH) {
                const std::string why = in_sample_missing(doc.res, row);
                if (!why.empty())
                    c.text(is_left - 5 - c.width(why, "Body", 7), base, why, "Body", 7, INK_SOFT);
            }
            c.text(oos_x - c.width(out, "Mono", 9), base, out, "Mono", 9, INK_SOFT);
            c.line(tx, base - 6, oos_x, base - 6, rgb("#EFE8D8"), 0.5);
            base -= 20;
        }
    y = std::min(base, y - 70) - 6;

    if (flag_at(oos, "dd_flag"))
        y = _wrap(c, MARGIN, y,
                  "Out-of-sample drawdown ran well above in-sample — size down before trusting "
                  "this live.",
                  "Body", 8.6, rgb("#C06B43"), CW, 12) - 4;
    std::string source = "OOS source: " + text_at(oos, "oos_source");
    const double n_rows = num_at(oos, "n_rows").value_or(1.0);
    const std::string shape = text_at(oos, "oos_shape");
    if (flag_at(oos, "matched_point"))
        source += "  ·  matched to your recommended inputs";
    else if (shape == oos::SHAPE_TRADE_LIST)
        source += "  ·  list of " + text_at(oos, "n_rows") + (n_rows == 1 ? " trade" : " trades") +
                  ", summed as one run";
    else if (shape == oos::SHAPE_REPORT)
        source += "  ·  single-test report, read by label";
    else if (n_rows > 1)
        source += "  ·  median of " + text_at(oos, "n_rows") + " runs";
    y = _wrap(c, MARGIN, y, source, "Mono", 7, rgb("#9A9486"), CW, 9) - 2;
    // Where each compared value came from, so a reader can check it against the file.
    std::string from;
    const auto sources = oos.find("oos_sources");
    if (sources != oos.end() && sources->is_object())
        for (const auto& m : oos::_LABELS)
            if (const auto it = sources->find(m.key); it != sources->end() && it->is_string())
                from += std::string(from.empty() ? "" : "  ·  ") + m.label + ": " + it->get<std::string>();
    if (!from.empty()) y = _wrap(c, MARGIN, y, "Read from  " + from, "Mono", 6.5, rgb("#9A9486"), CW, 8.5);
    return y;
}

}  // namespace

void _p_oos(_Doc& doc, const core::Json* oos, const oos::WalkForward* walk_forward) {
    double y = doc.new_page("Out-of-Sample Validation", false);
    if (oos) y = comparison(doc, *oos) - 18;
    if (walk_forward) _walk_forward_section(doc, *walk_forward, y);
    doc.end_page();
}

}  // namespace hv::report
