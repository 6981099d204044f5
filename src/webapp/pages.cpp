/*
 * Turns column plans, analyses and simulation runs into the HTML of the application's pages. Each
 * page builder starts a context with page(), fills it with strings, lists and flags, and hands it
 * to render with the name of its template. Choices are made here and not in the templates: a
 * missing optional becomes FALSE, and numbers are formatted as text first. The result and
 * simulation pages share simulate_form, and the result and out-of-sample pages share set_oos, so a
 * key renamed in either helper affects two templates.
 */
#include "webapp/pages.hpp"

#include <algorithm>
#include <utility>

#include "core/ascii.hpp"
#include "core/format.hpp"
#include "evaluate/firm_limits.hpp"
#include "evaluate/report_id.hpp"
#include "oos/compare.hpp"
#include "oos/extract.hpp"
#include "report/result_charts.hpp"
#include "simulator/firms.hpp"
#include "webapp/app.hpp"
#include "webapp/views.hpp"
#include "webapp/walk_forward_view.hpp"

namespace hv::webapp {

namespace {

using core::Json;

// Stands for "nothing to show" wherever a key would otherwise hold a text, a list or an object, so
// the key is set in both cases.
const Data FALSE{Data::type::bool_false};

Data flag(bool b) { return b ? Data{Data::type::bool_true} : Data{Data::type::bool_false}; }

Data page(const std::string& title) {
    Data d{Data::type::object};
    d.set("title", title);
    return d;
}

bool contains(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// The simulator's firms as select options, `selected` marked.
Data firm_options(const std::string& selected) {
    // A `selected` key that is not in FIRMS marks no option at all; there is no fallback here.
    Data out{Data::type::list};
    for (const auto& f : simulator::FIRMS) {
        Data o{Data::type::object};
        o.set("key", f.key);
        o.set("label", f.label);
        o.set("selected", flag(f.key == selected));
        out.push_back(o);
    }
    return out;
}

// The report's own charts of the result, drawn as SVG for inlining; a chart with nothing to
// show (the impact bars without inputs) is left out.
Data result_charts(const core::EvalResult& r) {
    Data charts{Data::type::object};
    auto put = [&](const char* key, const std::string& svg) {
        charts.set(key, svg.empty() ? FALSE : Data{svg});
    };
    put("gauge", report::result_gauge(r, report::ChartFormat::svg));
    put("subscores", report::result_subscores(r, report::ChartFormat::svg));
    put("impact", report::result_impact(r, report::ChartFormat::svg));
    put("landscape", report::result_landscape(r, report::ChartFormat::svg));
    return charts;
}

// The values of a re-simulation form.
Data simulate_form(const std::string& report_id, const std::string& pf, const std::string& win_rate,
                   const std::string& risk, const std::string& tpd, const std::string& firm) {
    Data f{Data::type::object};
    f.set("report_id", report_id);
    f.set("pf", pf);
    f.set("win_rate", win_rate);
    f.set("risk", risk);
    f.set("tpd", tpd);
    f.set("firm_opts", firm_options(firm));
    return f;
}

// How the out-of-sample file was read ("from 3 rows", "a list of 73 trades, summed as one
// run", "a single-test report, read by label") and where each compared value came from.
Data comparison_data(const Json& oos) {
    // Starts from every key of the record and adds read_as, has_sources and source_list to them.
    Data d = to_data(oos);
    const std::string shape = oos.value("oos_shape", "");
    const long long n = oos.value("n_rows", 0LL);
    // The wording for a shape that is absent or not one of the two below. A count of 1 takes the
    // singular: "from 1 row".
    std::string read_as =
        "from " + core::thousands(static_cast<double>(n), 0) + (n == 1 ? " row" : " rows");
    if (shape == oos::SHAPE_TRADE_LIST)
        read_as = "a list of " + core::thousands(static_cast<double>(n), 0) +
                  (n == 1 ? " trade" : " trades") + ", summed as one run";
    else if (shape == oos::SHAPE_REPORT)
        read_as = "a single-test report, read by label";
    d.set("read_as", read_as);
    Data list{Data::type::list};
    const auto sources = oos.find("oos_sources");
    if (sources != oos.end() && sources->is_object())
        for (const auto& m : oos::_LABELS)
            if (const auto it = sources->find(m.key); it != sources->end() && it->is_string()) {
                Data item{Data::type::object};
                item.set("label", m.label);
                item.set("source", it->get<std::string>());
                list.push_back(item);
            }
    d.set("has_sources", flag(!list.is_empty_list()));
    d.set("source_list", list);
    return d;
}

// A record with `error` (and `reason`) only, or a comparison: the keys that tell the
// templates which.
void set_oos(Data& context, const std::optional<Json>& oos) {
    // Sets all four keys in each of three cases. Without a record all are FALSE; with a failed one
    // oos_cmp is FALSE; with a comparison oos_error and oos_reason are FALSE.
    context.set("oos", oos ? to_data(*oos) : FALSE);
    const bool failed = oos && oos->contains("error");
    context.set("oos_error", failed ? Data{(*oos)["error"].get<std::string>()} : FALSE);
    // The record is const, so operator[] cannot add a key: a record with `error` must also have
    // `reason`, though that may be null.
    context.set("oos_reason",
                failed && (*oos)["reason"].is_string() ? Data{(*oos)["reason"].get<std::string>()} : FALSE);
    context.set("oos_cmp", oos && !failed ? comparison_data(*oos) : FALSE);
}

}  // namespace

std::string verdict_for(const std::string& quality_band) {
    // Bands are compared exactly, including case; a band outside this table gets the neutral text
    // at the end.
    static const std::pair<const char*, const char*> VERDICTS[] = {
        {"Very Good", "Reliable — take it to out-of-sample with confidence"},
        {"Good", "Reliable enough for out-of-sample testing"},
        {"Fair", "Usable, but treat the result with caution"},
        {"Poor", "Weak — likely curve-fit; don't trust it yet"},
        {"Very Poor", "Not trustworthy — re-optimize before going further"},
    };
    for (const auto& [band, verdict] : VERDICTS)
        if (quality_band == band) return verdict;
    return "Analysis complete";
}

std::string upload_page(const std::optional<std::string>& error) {
    Data context = page("Upload");
    context.set("error", error ? Data{*error} : FALSE);
    context.set("reports_dir", report_dir().string());
    return render("upload.html", std::move(context));
}

// Builds the form from the proposed plan in stages: a select per metric, a box per remaining
// column, the firm choice, and a preview with the role of each column. The plan is only read; the
// choices are carried by the selected and checked flags.
std::string mapping_page(const core::ColumnPlan& plan, const std::string& token,
                         const std::string& source, const std::optional<std::string>& oos_source) {
    Data context = page("Confirm the columns");
    context.set("plan", to_data(core::public_dict(plan)));
    context.set("token", token);
    context.set("source", source);
    context.set("oos_source", oos_source ? Data{*oos_source} : FALSE);
    context.set("n_columns", std::to_string(plan.all_columns.size()));
    context.set("has_ignored", flag(!plan.ignored.empty()));

    Data keys{Data::type::list};
    Data labels{Data::type::object};
    Data metric_rows{Data::type::list};
    std::vector<std::string> metric_columns;  // the proposed columns, to tell them from inputs
    for (const auto& [key, column] : plan.metrics) {
        const std::string label(core::metric_label(key));
        keys.push_back(Data{key});
        labels.set(key, label);
        // An empty column means that no column was proposed for this metric. It stays out of the
        // list, and the row is marked unmapped.
        if (!column.empty()) metric_columns.push_back(column);
        Data options{Data::type::list};
        for (const auto& name : plan.all_columns) {
            Data o{Data::type::object};
            o.set("name", name);
            o.set("selected", flag(name == column));
            options.push_back(o);
        }
        Data row{Data::type::object};
        row.set("key", key);
        row.set("label", label);
        // The form field is the metric key behind a prefix: the key "profit_factor" gives
        // "metric_profit_factor".
        row.set("field", "metric_" + key);
        row.set("options", options);
        row.set("unmapped", flag(column.empty()));
        metric_rows.push_back(row);
    }
    context.set("metric_keys", keys);
    context.set("metric_labels", labels);
    context.set("metric_rows", metric_rows);

    Data candidates{Data::type::list};
    Data param_rows{Data::type::list};
    for (const auto& name : plan.all_columns) {
        // A column proposed as a metric is not offered as an input. Ignored columns are still
        // offered, and are ticked only if the plan also lists them as parameters.
        if (contains(metric_columns, name)) continue;
        candidates.push_back(Data{name});
        Data row{Data::type::object};
        row.set("name", name);
        row.set("checked", flag(contains(plan.params, name)));
        param_rows.push_back(row);
    }
    context.set("param_candidates", candidates);
    context.set("param_rows", param_rows);

    Data firms{Data::type::list};
    // This list comes from evaluate::FIRM_LIMITS and not from the simulator's FIRMS, so
    // firm_options cannot build it.
    for (const auto& f : evaluate::FIRM_LIMITS) {
        Data o{Data::type::object};
        o.set("key", std::string(f.key));
        o.set("label", std::string(f.label));
        o.set("selected", flag(f.key == "ftmo"));
        firms.push_back(o);
    }
    context.set("firms", firms);

    // The preview with each column's role as proposed; the page's script keeps the roles in
    // step with the selects and boxes.
    Data columns{Data::type::list};
    for (const auto& name : plan.all_columns) {
        // The first role that fits wins, in the order metric, input, ignored; the later tests run
        // only while the role is still "unused".
        std::string role = "unused", text = "not used";
        // There is no break, so if two metrics share a column the later one supplies the text.
        for (const auto& [key, column] : plan.metrics)
            if (column == name) role = "metric", text = std::string(core::metric_label(key));
        if (role == "unused" && contains(plan.params, name)) role = "input", text = "input";
        if (role == "unused" && contains(plan.ignored, name)) role = "ignored", text = "ignored";
        Data c{Data::type::object};
        c.set("name", name);
        c.set("role", role);
        c.set("role_text", text);
        // Kept apart from the role: a column the plan ignores carries this mark even when it is
        // shown as a metric or an input.
        c.set("ignored", flag(contains(plan.ignored, name)));
        columns.push_back(c);
    }
    Data rows{Data::type::list};
    for (const auto& row : plan.preview) {
        Data cells{Data::type::list};
        // Cells follow the order of all_columns, and a column missing from a row gives an empty
        // cell, so each row lines up with the header.
        for (const auto& name : plan.all_columns) {
            std::string text;
            for (const auto& [column, value] : row)
                if (column == name) text = value;
            cells.push_back(Data{text});
        }
        Data r{Data::type::object};
        r.set("cells", cells);
        rows.push_back(r);
    }
    context.set("preview_columns", columns);
    context.set("preview_rows", rows);
    return render("mapping.html", std::move(context));
}

// Fills the largest context in stages: the result record, the simulations, the starting values of
// the simulation form, the out-of-sample and walk-forward parts, the hidden in-sample fields, and
// last the styling and charts.
std::string result_page(const evaluate::Analysis& a, bool pdf_ready) {
    const core::EvalResult& r = a.result;
    Data context = page("Result " + r.report_id);
    Json res = core::public_dict(r);
    // Changes only this local copy, not the analysis. The stop-loss note has an empty input list
    // and so gets false.
    for (auto& f : res["strategy_flags"]) f["has_inputs"] = f.contains("inputs") && !f["inputs"].empty();
    context.set("res", to_data(res));
    context.set("verdict", verdict_for(r.quality_band));

    // An absent optional gives FALSE, but a present and empty one gives an empty list, and
    // has_sims is then still true.
    auto scenarios = [](const std::optional<evaluate::Scenarios>& s) {
        if (!s) return FALSE;
        Data out{Data::type::list};
        for (const auto& c : *s) out.push_back(to_data(simulator::public_dict(c)));
        return out;
    };
    context.set("sims", scenarios(a.sims));
    context.set("has_sims", flag(a.sims.has_value()));
    // Without a profit-factor column the simulation ran on a stand-in payoff: no odds shown.
    const bool pf_measured = evaluate::has_metric(r, "profit_factor");
    // At most one of these two flags is true; without simulations both are false.
    context.set("show_odds", flag(a.sims && pf_measured));
    context.set("odds_unmeasured", flag(a.sims && !pf_measured));
    context.set("sims_1pct", scenarios(a.sims_1pct));
    context.set("has_sims_1pct", flag(a.sims_1pct.has_value()));
    context.set("has_warnings", flag(!r.warnings.empty()));
    const std::string win_rate = core::fixed(a.sim_win_rate, 1), tpd = core::plain(a.sim_tpd);
    // The trader types a profit factor of their own when the export has none.
    const std::string pf = pf_measured ? core::plain(a.sim_pf != 0.0 ? a.sim_pf : r.med_pf) : "";
    // A risk calibrated on a stand-in payoff means nothing: the form then starts at 1 %.
    const bool calibrated = pf_measured && r.calibrated_risk && *r.calibrated_risk != 0.0;
    const std::string risk = core::plain(calibrated ? *r.calibrated_risk : 1.0);
    // The form starts on the firm of the first simulated scenario. The empty test guards front(),
    // and without a scenario the first challenge firm is used.
    const std::string firm =
        a.sims && !a.sims->empty() ? a.sims->front().firm : evaluate::CHALLENGE_FIRMS.front();
    context.set("sim_win_rate", win_rate);
    // Written as a negated comparison so that a win rate that is not a number also counts as
    // assumed, as zero does.
    context.set("win_rate_assumed", flag(!(r.med_winrate > 0.0)));
    context.set("sim_tpd", tpd);
    context.set("sim_pf", pf);
    context.set("sim_risk", risk);
    context.set("firm_opts", firm_options(firm));
    context.set("sim_form", simulate_form(r.report_id, pf, win_rate, risk, tpd, firm));
    set_oos(context, a.oos);
    context.set("wf", walk_forward_data(a.walk_forward));

    // The in-sample metrics go out in two forms: one JSON object under the plain keys, and a list
    // of form fields under prefixed names, where "profit_factor" becomes "is_profit_factor".
    Json hidden = Json::object();
    Data is_fields{Data::type::list};
    for (const auto& [key, value] : a.is_metrics) {
        hidden[key] = value;
        Data f{Data::type::object};
        f.set("name", "is_" + key);
        f.set("value", core::plain(value));
        is_fields.push_back(f);
    }
    context.set("is_metrics_hidden", to_data(hidden));
    context.set("is_fields", is_fields);
    context.set("recommended_json", evaluate::_recommended_inputs(r).dump());

    Data measured{Data::type::object};
    // Every canonical metric gets an entry, true or false, so the template can ask about one that
    // the export did not contain.
    for (const auto key : core::CANONICAL_METRICS)
        measured.set(std::string(key), flag(contains(r.metrics_found, std::string(key))));
    context.set("measured", measured);

    std::string block;
    // One "name = value" line per parameter, each ending in a newline, the last one included;
    // without parameters the block is empty.
    for (const auto& p : r.params)
        block += p.name + " = " + core::plain(p.recommended) + "\n";
    context.set("inputs_block", block);

    // Makes a style class from a band name: "Very Good" becomes "band-very-good". Renaming a band
    // therefore changes the class that the stylesheet has to match.
    auto band_class = [](const std::string& band) {
        std::string out = "band-" + core::ascii_lower(band);
        std::replace(out.begin(), out.end(), ' ', '-');
        return out;
    };
    context.set("quality_class", band_class(r.quality_band));
    context.set("overfit_class", band_class(r.overfit_band));
    context.set("pdf_ready", flag(pdf_ready));
    context.set("charts", result_charts(r));
    return render("result.html", std::move(context));
}

// Shows the inputs twice: as single values for the text of the page, and again inside sim_form, so
// the next run starts from the values just used.
std::string simulation_page(const simulator::ChallengeResult& sim, const SimulationInputs& in) {
    Data context = page("Challenge simulation");
    context.set("sim", to_data(simulator::public_dict(sim)));
    context.set("pf", core::plain(in.pf));
    context.set("wr", core::plain(in.win_rate));
    context.set("report_id", in.report_id);
    // Decided by the form of the id alone; whether a report with that id exists is not looked up
    // here.
    context.set("has_report", flag(evaluate::is_report_id(in.report_id)));
    context.set("firm_opts", firm_options(in.firm));
    context.set("sel_firm", in.firm);
    context.set("risk", core::plain(in.risk));
    context.set("tpd", core::plain(in.tpd));
    context.set("sim_form", simulate_form(in.report_id, core::plain(in.pf), core::plain(in.win_rate),
                                          core::plain(in.risk), core::plain(in.tpd), in.firm));
    return render("simulation.html", std::move(context));
}

std::string oos_page(const Json& oos) {
    Data context = page("Out-of-sample result");
    set_oos(context, oos);
    return render("oos_result.html", std::move(context));
}

void send_page(httplib::Response& res, std::string html) {
    // Always sets 200, so a caller that wants another status must set it after this call, as the
    // 413 handler in app.cpp does.
    res.status = 200;
    res.set_content(std::move(html), "text/html; charset=utf-8");
}

}  // namespace hv::webapp
