// The diagnostics page: reliability sub-scores, where the pick sits among the distinct results,
// the distributions of profit factor and drawdown, and the table of profiles.
#include "core/format.hpp"
#include "report/boxes.hpp"
#include "report/charts.hpp"
#include "report/pages.hpp"
#include "report/result_charts.hpp"
#include "report/text.hpp"
#include "report/values.hpp"

namespace hv::report {

namespace {

using core::fixed;

// For the first column x is the left edge of the text; for the others it is the right edge, and
// the text's width is subtracted from it when drawing.
struct Column {
    const char* header;
    double x;
};

// profile_table relies on this order: index 0 is the name, 1 to 6 take its cells in turn, and 7 is
// the firm fit. A column inserted here needs a cell at the same place there.
constexpr Column COLUMNS[] = {{"PROFILE", MARGIN + 6},   {"DISTINCT", MARGIN + 150},
                              {"PASSES", MARGIN + 210},  {"PF", MARGIN + 270},
                              {"DD %", MARGIN + 320},    {"TRADES", MARGIN + 375},
                              {"COMPOSITE", MARGIN + 440}, {"FIRM FIT", MARGIN + 505}};

Rgb fit_colour(const std::string& fit) {
    if (fit == "fits") return GREEN;
    if (fit == "tight") return GOLD_DK;
    if (fit == "exceeds") return RED;
    // A verdict that matches none of these words is still printed, in plain ink.
    if (fit == "n/a") return INK_SOFT;
    return INK;
}

// Where a histogram would stand: its title and why there is none.
void absent_histogram(Canvas& c, const core::EvalResult& r, double x, double y, ChartSize size,
                      const char* title, const char* key) {
    const double cx = x + size.w / 2, top = y + size.h - 13;  // where a chart's title stands
    c.text(cx - c.width(title, "Disp", 10) / 2, top, title, "Disp", 10, INK);
    // Two cases end here: the column was exported but left no series or range to plot, or it was
    // not in the export at all, and then the reason is given.
    const std::string why = measured(r, key)
                                ? std::string("no distribution to show")
                                : "not in the export: " + missing_reason(key);
    c.text(cx - c.width(why, "Body", 7.6) / 2, top - 40, why, "Body", 7.6, INK_SOFT);
}

// The firm's name for the marker label: its label up to the first " (".
std::string firm_name(const std::string& label) { return label.substr(0, label.find(" (")); }

// py is the baseline of the section title. The last column, header and cells alike, appears only
// when the result has a firm limit.
void profile_table(Canvas& c, const core::EvalResult& r, double py) {
    const bool with_fit = firm_limit(r).has_value();
    const double head = py - 22;
    const Rgb grey = rgb("#8F8A7C");
    for (std::size_t i = 0; i < std::size(COLUMNS); ++i) {
        if (i == 7 && !with_fit) break;
        const Column& col = COLUMNS[i];
        const double x = i == 0 ? col.x : col.x - c.width(col.header, "Mono", 6.8);
        c.text(x, head, col.header, "Mono", 6.8, grey);
    }
    c.line(MARGIN, head - 6, MARGIN + CW, head - 6, LINE, 0.6);

    // Without a list of profiles the header and its rule stay and no rows follow.
    if (!r.profiles.is_array()) return;
    double base = head;
    for (const core::Json& row : r.profiles) {
        base -= 15;
        // Rows that would fall below FLOOR are left out; this table does not flow onto another
        // page.
        if (base < FLOOR) break;
        // The highlight is painted before the row's text, which it would otherwise cover. It spans
        // base - 4 to base + 11, one full row step.
        if (flag_at(row, "selected")) c.rect(MARGIN, base - 4, CW, 15, rgb("#F3EAD2"));
        std::string name = "#" + text_at(row, "rank");
        // A profile that is both selected and the top score is marked only as recommended.
        if (flag_at(row, "selected"))
            name += "  recommended";
        else if (flag_at(row, "alt"))
            name += "  top score";
        c.text(COLUMNS[0].x, base, name, "Body", 7.8, INK);
        // Cell k goes under column k + 1. The composite of a profile is scaled by 100 here, so
        // 0.73 prints as 73.
        const std::string cells[] = {
            text_at(row, "distinct"),
            text_at(row, "passes"),
            or_dash(num_at(row, "pf"), 2),
            or_dash(num_at(row, "dd"), 1),
            or_dash(num_at(row, "trades"), 0),
            fixed(num_at(row, "composite").value_or(0.0) * 100, 0),
        };
        for (std::size_t k = 0; k < std::size(cells); ++k) {
            const double x = COLUMNS[k + 1].x - c.width(cells[k], "Mono", 7.8);
            c.text(x, base, cells[k], "Mono", 7.8, INK);
        }
        if (with_fit) {
            const std::string fit = text_at(row, "fit");
            c.text(COLUMNS[7].x - c.width(fit, "Mono", 7.8), base, fit, "Mono", 7.8,
                   fit_colour(fit));
        }
    }
}

}  // namespace

// Lays out three bands at fixed distances: the two charts from top, the histograms from top - 222
// and the table from top - 392. The drawing lambdas run only when the chart cache lacks their key,
// and they run inside the chart call, so capturing locals by reference holds.
void _p_diagnostics(_Doc& doc) {
    Canvas& c = doc.c;
    const core::EvalResult& r = doc.res;
    const double top = doc.new_page("Diagnostics");

    // The charts reach up to their section rules; placing them first keeps their cream
    // background from covering the rules.
    c.image(doc.chart("subscores", [&] { return result_subscores(r, ChartFormat::png); }),
            MARGIN - 4, top - SUBSCORES_SIZE.h, SUBSCORES_SIZE.w, SUBSCORES_SIZE.h);
    _section(c, MARGIN, top, "Reliability breakdown", 285);

    c.image(doc.chart("landscape", [&] { return result_landscape(r, ChartFormat::png); }),
            MARGIN + 300, top - 4 - LANDSCAPE_SIZE.h, LANDSCAPE_SIZE.w, LANDSCAPE_SIZE.h);
    _section(c, MARGIN + 300, top, "Where the pick sits", CW - 300);
    _wrap(c, MARGIN + 300, top - 182,
          "Each dot is one distinct result, projected to 2-D. Gold = recommended profile; star = "
          "recommended tested pass.",
          "Body", 7.2, INK_SOFT, CW - 300, 10);

    const double dy = top - 222;
    _section(c, MARGIN, dy, "Distribution of distinct results");
    // Both the series and its interquartile range are dereferenced in the lambda, so both have to
    // be present.
    if (r._pf_series && r._pf_iqr)
        c.image(doc.chart("hist_pf",
                          [&] {
                              return hist_png(*r._pf_series, "Profit factor", r._pf_iqr->first,
                                              r._pf_iqr->second, "Profit factor", std::nullopt,
                                              std::nullopt, HIST_SIZE);
                          }),
                MARGIN - 4, dy - 150, HIST_SIZE.w, HIST_SIZE.h);
    else
        absent_histogram(c, r, MARGIN - 4, dy - 150, HIST_SIZE, "Profit factor", "profit_factor");
    if (r._dd_series && r._dd_iqr) {
        // The marker and its label are set together or not at all, and before the chart call,
        // because the lambda reads them by reference. The cached image keeps the marker it was
        // first drawn with.
        std::optional<double> marker;
        std::optional<std::string> marker_label;
        if (auto limit = firm_limit(r)) {
            marker = *limit;
            marker_label = firm_name(r.firm_label) + " max loss";
        }
        // The key has to differ from "hist_pf": under the same key the cache would return the
        // profit factor chart and never call this lambda.
        c.image(doc.chart("hist_dd",
                          [&] {
                              return hist_png(*r._dd_series, "Drawdown", r._dd_iqr->first,
                                              r._dd_iqr->second, "Equity DD %", marker,
                                              marker_label, HIST_NARROW_SIZE);
                          }),
                MARGIN + 300, dy - 150, HIST_NARROW_SIZE.w, HIST_NARROW_SIZE.h);
    } else {
        absent_histogram(c, r, MARGIN + 300, dy - 150, HIST_NARROW_SIZE, "Drawdown", "drawdown");
    }

    const double py = dy - 170;
    _section(c, MARGIN, py, "Performance profiles");
    profile_table(c, r, py);
    doc.end_page();
}

}  // namespace hv::report
