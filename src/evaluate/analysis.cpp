/*
 * Takes one upload from raw bytes to a complete analysis record. analyze evaluates the export,
 * stops there if that fails, and otherwise simulates the challenges, compares an out-of-sample
 * file when one is given, and tries the walk-forward measurement. The steps share one EvalResult:
 * the challenge step writes its calibrated risk into it, and a walk-forward warning is appended
 * after the evaluation's own. Figures come from the recommended pass's row first, with the winning
 * profile's medians as substitutes.
 */
#include "evaluate/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "oos/compare.hpp"
#include "oos/extract.hpp"
#include "simulator/calibrate.hpp"
#include "simulator/firms.hpp"
#include "evaluate/walk_forward.hpp"

namespace hv::evaluate {

namespace {

using core::EvalResult;
using core::Json;

// The first of the candidates that is present and non-zero, else 0.
double first_nonzero(std::initializer_list<std::optional<double>> candidates) {
    // Zero means not measured here, so {0.0, 1.4} gives 1.4. NaN needs its own test because it
    // compares unequal to 0.0 and would otherwise be returned.
    for (const auto& c : candidates)
        if (c && *c != 0.0 && !std::isnan(*c)) return *c;
    return 0.0;
}

// Challenges of every firm at each risk, run side by side; each challenge starts its own
// generator, so the results do not depend on how they are spread over threads.
std::vector<Scenarios> simulate_risks(double pf, double win_rate, double tpd,
                                      const std::vector<std::string>& firms,
                                      const std::vector<double>& risks) {
    // Sized in full before a thread starts: each worker then assigns its own element, so no lock
    // is needed and nothing reallocates under a running thread.
    std::vector<Scenarios> out(risks.size(), Scenarios(firms.size()));
    std::vector<std::thread> workers;
    // One thread per pair of risk and firm, so two risks and two firms start four. r and f are
    // captured by value because the loops change them while workers run.
    for (std::size_t r = 0; r < risks.size(); ++r)
        for (std::size_t f = 0; f < firms.size(); ++f)
            workers.emplace_back([&, r, f] {
                out[r][f] = simulator::simulate_challenge(
                    pf, win_rate,
                    {.firm = firms[f], .risk_pct = risks[r], .trades_per_day = tpd});
            });
    for (auto& w : workers) w.join();
    return out;
}

Json scenarios_or_null(const std::optional<Scenarios>& s) {
    if (!s) return nullptr;
    Json out = Json::array();
    for (const auto& c : *s) out.push_back(simulator::public_dict(c));
    return out;
}

}  // namespace

bool has_metric(const EvalResult& result, std::string_view key) {
    return std::find(result.metrics_found.begin(), result.metrics_found.end(), key) !=
           result.metrics_found.end();
}

std::vector<std::string> _challenge_firms(const std::string& firm) {
    const bool known = simulator::find_firm(firm) != nullptr;
    const bool in_defaults =
        std::find(CHALLENGE_FIRMS.begin(), CHALLENGE_FIRMS.end(), firm) != CHALLENGE_FIRMS.end();
    if (known && !in_defaults) return {firm, CHALLENGE_FIRMS.front()};
    return CHALLENGE_FIRMS;
}

// 0.94 is 0.06 away and gives true, 1.05 gives false. An absent or zero risk also gives false,
// because _challenge then already runs its first simulation at 1 % and a second would repeat it.
bool _wants_one_percent(std::optional<double> calibrated_risk) {
    // The calibrated risk has two decimals, so 0.95 and 1.05 lie exactly 0.05 from 1 % even
    // where their doubles do not; the allowance keeps them on the side of no comparison.
    return calibrated_risk && *calibrated_risk != 0.0 &&
           std::fabs(*calibrated_risk - 1.0) > 0.05 + 1e-9;
}

ChallengeScenarios _challenge(EvalResult& result) {
    ChallengeScenarios out;
    out.win_rate = first_nonzero({result.med_winrate});
    if (out.win_rate == 0.0) out.win_rate = 50.0;
    // Leaves after the win rate is set but before anything else: the scenarios stay absent, the
    // profit factor stays 0 and the result's calibrated risk is not touched.
    if (result.strategy_level == "unfit") return out;

    const Json& row = result.rec_pass;
    const double pf = first_nonzero({core::number_at(row, "pf"), result.med_pf});
    out.profit_factor = pf;
    const double trades = first_nonzero({core::number_at(row, "trades"), result.med_trades});
    const double dd = first_nonzero({core::number_at(row, "dd"), result.med_dd});
    double tpd = first_nonzero({result.trades_per_day});
    if (tpd == 0.0) tpd = DEFAULT_TPD;
    const std::vector<std::string> firms = _challenge_firms(result.firm);

    std::optional<double> risk;
    if (trades != 0.0 && dd != 0.0) risk = simulator::calibrate_risk(pf, out.win_rate, trades, dd);
    result.calibrated_risk = risk;

    // A position in risks is the same position in runs. A calibrated 0.6 gives {0.6, 1.0}, so
    // runs[1] is the 1 % comparison; 1.03 gives {1.03} and no comparison; no calibration gives
    // {1.0}.
    std::vector<double> risks = {risk && *risk != 0.0 ? *risk : 1.0};
    if (_wants_one_percent(risk)) risks.push_back(1.0);
    std::vector<Scenarios> runs = simulate_risks(pf, out.win_rate, tpd, firms, risks);
    out.sims = std::move(runs[0]);
    if (runs.size() > 1) out.sims_1pct = std::move(runs[1]);
    return out;
}

oos::Metrics _is_metrics(const EvalResult& result) {
    struct Source {
        const char* key;
        const char* field;
        double fallback;
    };
    const Source sources[] = {
        {"profit_factor", "pf", result.med_pf},   {"sharpe", "sharpe", result.med_sharpe},
        {"drawdown", "dd", result.med_dd},        {"trades", "trades", result.med_trades},
        {"net_profit", "profit", result.med_profit},
    };
    oos::Metrics out;
    for (const auto& key : result.metrics_found) {
        for (const auto& s : sources) {
            if (key != s.key) continue;
            // Unlike first_nonzero, this keeps a row value of 0; the median steps in only when the
            // row has no number.
            out[key] = core::number_at(result.rec_pass, s.field).value_or(s.fallback);
        }
    }
    return out;
}

Json _recommended_inputs(const EvalResult& result) {
    Json out = Json::object();
    for (const auto& p : result.params) {
        // Doubles hold whole numbers exactly up to about 9.007e15 (2^53). From the bound upwards,
        // or for NaN, which fails the comparison, the value stays a double and the cast is
        // avoided.
        if (p.is_integer && std::fabs(p.recommended) < 9.0e15)
            out[p.name] = static_cast<long long>(p.recommended);
        else
            out[p.name] = p.recommended;
    }
    return out;
}

Json compare_oos_file(const oos::Metrics& in_sample, const Json& recommended,
                      std::string_view bytes, std::string_view filename) {
    const oos::Extraction e = oos::extract_oos_metrics(bytes, filename, recommended);
    if (!e.metrics) return Json{{"error", OOS_UNREADABLE}, {"reason", e.failure}};
    Json out = oos::public_dict(oos::compare_oos(in_sample, *e.metrics, e.n_rows, e.matched_point));
    out["oos_source"] = std::string(filename);
    out["oos_shape"] = e.shape;
    out["oos_sources"] = Json(e.sources);
    return out;
}

Json _run_oos(const EvalResult& result, std::string_view bytes, std::string_view filename) {
    return compare_oos_file(_is_metrics(result), _recommended_inputs(result), bytes, filename);
}

Analysis analyze(const AnalysisRequest& request) {
    Analysis a;
    a.result = evaluate(request.bytes, request.filename, request.mapping, request.firm,
                        request.window, request.progress,
                        request.oos ? BytesRead{} : request.bytes_read);
    if (!a.result.ok) return a;
    report_stage(request.progress, Stage::challenge);
    ChallengeScenarios scenarios = _challenge(a.result);
    a.sims = std::move(scenarios.sims);
    a.sims_1pct = std::move(scenarios.sims_1pct);
    a.sim_win_rate = scenarios.win_rate;
    a.sim_pf = scenarios.profit_factor;
    const auto& tpd = a.result.trades_per_day;
    // Repeats _challenge's rule that an absent or zero frequency becomes the default, so the
    // stored figure matches the one simulated.
    a.sim_tpd = tpd && *tpd != 0.0 ? *tpd : DEFAULT_TPD;
    a.is_metrics = _is_metrics(a.result);
    if (request.oos) {
        report_stage(request.progress, Stage::out_of_sample);
        a.oos = _run_oos(a.result, request.oos->bytes, request.oos->filename);
    }
    // The two runs are compared only with an out-of-sample upload; only then are the export's
    // bytes still there to read.
    WalkForwardSources wf{.is_filename = request.filename,
                          .mapping = request.mapping,
                          .metric = request.walk_forward_metric};
    if (request.oos) {
        wf.is_bytes = request.bytes;
        wf.oos_bytes = request.oos->bytes;
        wf.oos_filename = request.oos->filename;
    }
    // Called without an upload too, because a forward-tested export carries both sets of results
    // itself.
    a.walk_forward = _walk_forward(a.result, wf);
    if (a.walk_forward)
        if (auto warning = walk_forward_warning(*a.walk_forward))
            a.result.warnings.push_back(std::move(*warning));
    return a;
}

// The sim_* figures and is_metrics are left out; a caller that needs them reads the Analysis.
Json public_dict(const Analysis& a) {
    Json out = Json::object();
    out["result"] = core::public_dict(a.result);
    out["sims"] = scenarios_or_null(a.sims);
    out["sims_1pct"] = scenarios_or_null(a.sims_1pct);
    out["oos"] = core::optional_json(a.oos);
    if (a.walk_forward) out["walk_forward"] = oos::public_dict(*a.walk_forward);
    return out;
}

}  // namespace hv::evaluate
