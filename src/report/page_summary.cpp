// The summary page: reliability gauge, verdict, overfitting risk and the chosen profile's
// medians.
#include <algorithm>

#include "core/ascii.hpp"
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
using core::sentence_fixed;
using core::thousands;

// A band that is not recognised gets the most cautious sentence.
std::string verdict_head(const std::string& band) {
    if (band == "Very Good" || band == "Good")
        return "This backtest is trustworthy enough to proceed to out-of-sample testing.";
    if (band == "Fair")
        return "Usable, but with real reliability gaps: treat the out-of-sample test as decisive.";
    return "Not yet reliable: strengthen the data before trusting any inputs.";
}

// Counts characters, not bytes, so a multi-byte character is not cut in half. A name of 59
// characters is kept whole; one of 60 or more becomes 57 characters and three dots, 60 in all.
std::string source_text(const std::string& name) {
    if (char_count(name) < 60) return name;
    return utf8_prefix(name, 57) + "...";
}

// The source line, cut further (to fewer characters and "...") when it would run into the
// counts on its right: wide characters or large counts leave less than 60 characters of room.
std::string source_line(Canvas& c, const std::string& name, double max_width) {
    const std::string head = "Source  ·  ";
    std::string line = head + source_text(name);
    // Each round cuts the original name again, one character shorter, so the dots do not pile up.
    // A 40-character name that is too wide is tried at 39, then 38, and so on. If nothing fits,
    // the loop ends with the heading and the dots alone.
    for (std::size_t n = std::min<std::size_t>(char_count(name), 57);
         n > 0 && c.width(line, "Body", 8) > max_width; --n)
        line = head + utf8_prefix(name, n - 1) + "...";
    return line;
}

// The run behind the export, in the free room under the source line: a label and a value per
// line, each value cut with an ellipsis inside the column.
void run_block(Canvas& c, const std::vector<std::pair<std::string, std::string>>& lines,
               double y) {
    // Values start 72 from the margin and must end by 250, which leaves 178 for each. That keeps
    // them clear of the verdict column, which begins at 268.
    const double value_x = MARGIN + 72, room = MARGIN + 250 - value_x;
    for (const auto& [label, value] : lines) {
        _tracked(c, MARGIN, y, upper(label), "Body", 6.4, INK_SOFT, {.tracking = 1.2});
        std::string shown = value;
        // Stopping at n > 1 means the shortest cut still shows one character before the ellipsis.
        for (std::size_t n = char_count(value); n > 1 && c.width(shown, "Body", 8) > room; --n)
            shown = utf8_prefix(value, n - 1) + "…";
        c.text(value_x, y, shown, "Body", 8, INK);
        y -= 12;
    }
}

}  // namespace

// Collects up to three label and value pairs, skipping those with nothing to show. The list may be
// empty, in which case run_block draws nothing.
std::vector<std::pair<std::string, std::string>> run_lines(const core::EvalResult& r) {
    std::vector<std::pair<std::string, std::string>> lines;
    // Absent metadata is treated as metadata with empty fields, so the checks below need no
    // separate case.
    const core::ExportMetadata m = r.export_metadata.value_or(core::ExportMetadata{});
    if (!m.expert.empty()) lines.push_back({"Strategy", m.expert});
    std::string market = m.symbol;
    if (!m.timeframe.empty()) market += (market.empty() ? "" : " · ") + m.timeframe;
    // The label follows what is known: a symbol with a timeframe reads as "Symbol" with both
    // joined by a dot, while a timeframe alone is labelled "Timeframe".
    if (!market.empty()) lines.push_back({m.symbol.empty() ? "Timeframe" : "Symbol", market});
    // The tested period as the export states it, else the window the evaluation used.
    std::string from = m.period_start, to = m.period_end;
    // The fallback applies only when both ends are empty, so a start from one source is not paired
    // with an end from the other. A single known end is kept and the other side prints as "?".
    if (from.empty() && to.empty()) from = r.window_start, to = r.window_end;
    if (!from.empty() || !to.empty())
        lines.push_back({"Test window", (from.empty() ? "?" : from) + " to " + (to.empty() ? "?" : to)});
    return lines;
}

// Returns a clause for the middle of a sentence: it opens with " and" or a semicolon and has no
// full stop, because the caller adds one. Without a firm limit it is empty and the sentence reads
// on unchanged.
std::string firm_phrase(const core::EvalResult& r) {
    const auto limit = firm_limit(r);
    if (!limit) return {};
    const std::string max_loss = r.firm_label + "'s " + _fmt(*limit) + "% max loss";
    // The gate keeps the chosen profile inside the limit only when some profile fits it.
    if (r.dd_fit == "fits" || r.dd_fit == "tight")
        return " and filtered to keep drawdown inside " + max_loss;
    // Tested before the last case, so that a missing drawdown column is not reported as every
    // profile breaking the limit.
    if (!measured(r, "drawdown"))
        return "; drawdown could not be checked against " + max_loss + ": no drawdown column";
    return "; no profile keeps drawdown inside " + max_loss;
}

std::string _verdict_text(const core::EvalResult& r) {
    const core::Json& pass = r.rec_pass;
    std::string risk;
    // The driver text is placed inside brackets here, so it goes through unbracketed first to
    // avoid nesting them.
    if (!r.overfit_driver.empty()) risk = " (main risk: " + unbracketed(r.overfit_driver) + ")";
    std::string t = verdict_head(r.quality_band) + " Reliability " + fixed(r.quality_score, 0) +
                    "/100 (" + r.quality_band + "), " + core::ascii_lower(r.overfit_band) +
                    " overfitting risk" + risk + ". Recommended: tested pass #" +
                    pass_id_text(pass);
    // Drawdown and trade count sit inside the brackets that the profit factor opens. A pass
    // without a profit factor therefore shows none of the three.
    if (auto pf = num_at(pass, "pf")) {
        t += " (PF " + sentence_fixed(*pf, 2);
        if (auto dd = num_at(pass, "dd")) t += ", DD " + sentence_fixed(*dd, 1) + "%";
        if (auto trades = num_at(pass, "trades")) t += ", " + counted(sentence_fixed(*trades, 0), "trade");
        t += ")";
    }
    t += ", from a profile of " + counted(core::integer(r.winning_distinct), "distinct result") + ".";
    if (r.alt)
        t += " The top-scoring profile breached " + r.firm_label + "'s " +
             _fmt(r.firm_max_loss.value_or(0.0)) +
             "% max loss, so the recommendation comes from the best profile that fits.";
    return t;
}

// Two heights anchor the layout: top for the header and gy, 250 lower, for the bottom of the
// gauge. The risk bar and the chips are placed from gy, so changing it moves them together.
void _p_summary(_Doc& doc) {
    Canvas& c = doc.c;
    const core::EvalResult& r = doc.res;
    const double top = doc.new_page("Executive Summary") + 4;
    const double gy = top - 250;

    // Profiles are held as JSON and may not be an array; the count is then zero.
    const std::size_t n_profiles = r.profiles.is_array() ? r.profiles.size() : 0;
    const std::string counts =
        counted(thousands(static_cast<double>(r.n_passes), 0), "pass", "passes") + " · " +
        counted(thousands(static_cast<double>(r.n_distinct), 0), "distinct result") + " · " +
        counted(core::integer(static_cast<long long>(n_profiles)), "profile");
    // The counts are measured first because their left edge, less a gap of 12, sets how much room
    // the source name may use.
    const double counts_x = PW - MARGIN - c.width(counts, "Mono", 7.6);
    c.text(counts_x, top, counts, "Mono", 7.6, INK_SOFT);
    c.text(MARGIN, top, source_line(c, r.source_name, counts_x - 12 - MARGIN), "Body", 8, INK_SOFT);
    c.line(MARGIN, top - 8, PW - MARGIN, top - 8, LINE, 0.5);
    run_block(c, run_lines(r), top - 26);

    // Left: the reliability gauge with its band.
    c.image(doc.chart("gauge", [&] { return result_gauge(r, ChartFormat::png); }), MARGIN - 6, gy,
            250, 150);
    _tracked(c, MARGIN + 119, gy + 158, "BACKTEST DATA RELIABILITY", "Body", 7.2, INK_SOFT,
             {.tracking = 2.0, .centre = true});
    _pill(c, MARGIN + 60, gy - 6, r.quality_band, rgb(r.quality_color));

    // Right: verdict and overfitting risk.
    const double rx = MARGIN + 268;
    _section(c, rx, top - 26, "Verdict", CW - 268);
    // The height given works out to 100: from 46 below top down to 12 above the risk label at gy +
    // 92. The verdict varies in length, so moving either end changes what has to fit between them.
    _fit_wrap(c, rx, top - 46, _verdict_text(r), "Body", CW - 268, (top - 46) - (gy + 104));
    _tracked(c, rx, gy + 92, "OVERFITTING RISK", "Body", 7.2, INK_SOFT, {.tracking = 2.0});
    c.image(doc.chart("risk", [&] { return result_risk_bar(r, ChartFormat::png); }), rx - 6,
            gy + 34, 250, 54);
    _pill(c, rx, gy + 14, r.overfit_band + " risk", rgb(r.overfit_color));

    // The chosen profile's medians.
    _section(c, MARGIN, gy - 40, "Recommended profile at a glance");
    const double chip_w = (CW - 24) / 3, chip_h = 52;
    // A metric the export has no column for shows a dash and why, never the default the
    // result holds in its place.
    struct Chip {
        const char* label;
        const char* key;  // metric key, or nullptr for the composite (always measured)
        std::string value;
    };
    // The values are formatted before any check, so an unmeasured metric still has a default here.
    // The loop below decides whether that text is drawn.
    const Chip chips[] = {
        {"Profit factor", "profit_factor", sentence_fixed(r.med_pf, 2)},
        {"Max drawdown", "drawdown", sentence_fixed(r.med_dd, 1) + "%"},
        {"Median trades", "trades", sentence_fixed(r.med_trades, 0)},
        {"Recovery factor", "recovery_factor", sentence_fixed(r.med_rf, 2)},
        {"Sharpe ratio", "sharpe", sentence_fixed(r.med_sharpe, 2)},
        {"Composite rank", nullptr, fixed(r.med_composite, 0) + "/100"},
    };
    // Fills two rows of three. Index 4 gives column 1 and row 1, which is one chip and gap to the
    // right and 64 lower than the first row.
    for (int i = 0; i < 6; ++i) {
        const double x = MARGIN + (i % 3) * (chip_w + 12);
        const double y = gy - 40 - 20 - chip_h - (i / 3) * (chip_h + 12);
        const Chip& chip = chips[i];
        if (!chip.key || measured(r, chip.key))
            _chip(c, x, y, chip_w, chip_h, chip.label, chip.value);
        else
            _chip(c, x, y, chip_w, chip_h, chip.label, DASH, GOLD, missing_reason(chip.key));
    }

    // Distinct results and passes are separate counts: the first pair leaves duplicates out and
    // the second includes them.
    const std::string explanation =
        "Profile medians shown. The recommended profile holds " +
        core::integer(r.winning_distinct) + " of " + thousands(static_cast<double>(r.n_distinct), 0) +
        " distinct results (" + thousands(static_cast<double>(r.winning_size), 0) + " of " +
        thousands(static_cast<double>(r.n_passes), 0) +
        " passes; duplicates are repeated results that add no evidence). Profiles are k-means++ "
        "groups of distinct results, ranked by a composite of percentile ranks (PF 30%, RF 25%, "
        "Sharpe 25%, low drawdown 20%)" +
        firm_phrase(r) +
        ". The inputs on the next page are one real tested pass at the centre of this profile.";
    // The offset adds up to 198 below gy, which is 22 under the second row of chips. It is built
    // for exactly two rows, so adding a third would need another chip height and gap here.
    _wrap(c, MARGIN, gy - 40 - 20 - 2 * chip_h - 12 - 22, explanation, "Body", 7.6, INK_SOFT, CW,
          11);
    doc.end_page();
}

}  // namespace hv::report
