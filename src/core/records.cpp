/*
 * Turns evaluation records into ordered JSON objects and reads single numbers back out of such
 * objects. The overload for a whole result is the entry point: it copies plain fields directly,
 * sends the repeated parts through a list helper that calls the overload for their type, and nests
 * the run's metadata last. Keys come out in the order they are inserted, so the order of
 * statements and initialisers here is the output order. The JSON owns copies, so it may outlive
 * the record.
 */
#include "core/records.hpp"

#include <cmath>

namespace hv::core {

namespace {

// Overload resolution on T picks the conversion, so a new kind of item needs its own public_dict
// in this namespace.
template <class T>
Json list_json(const std::vector<T>& items) {
    // Starts as an array because a default Json is null: an empty vector must give [] and not
    // null.
    Json out = Json::array();
    for (const auto& item : items) out.push_back(public_dict(item));
    return out;
}

}  // namespace

// An integer is converted to double, while a boolean, a numeric string such as "12" or a null
// counts as no number.
std::optional<double> number_at(const Json& map, std::string_view key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Other defaults stay, including strategy_fit true and strategy_level "ok", so a reader has to
// look at ok before trusting them.
EvalResult failed_result(std::string error) {
    EvalResult r;
    r.ok = false;
    r.error = std::move(error);
    return r;
}

Json public_dict(const SubScore& s) {
    return Json{{"key", s.key}, {"label", s.label}, {"score", s.score}, {"detail", s.detail}};
}

Json public_dict(const ParamRec& p) {
    // Stored as a JSON integer so that 14.0 is written as 14; llround takes halves away from zero,
    // 2.5 to 3. The range and tested bounds below stay doubles even for an integer input.
    Json recommended = p.is_integer ? Json(static_cast<long long>(std::llround(p.recommended)))
                                    : Json(p.recommended);
    return Json{{"name", p.name},
                {"recommended", recommended},
                {"is_integer", p.is_integer},
                {"low", p.low},
                {"high", p.high},
                {"impact", p.impact},
                {"impact_label", p.impact_label},
                {"dd_driver", p.dd_driver},
                {"no_effect", p.no_effect},
                {"tests", p.tests},
                {"tested_min", p.tested_min},
                {"tested_max", p.tested_max},
                {"at_edge", p.at_edge},
                {"stability", p.stability},
                {"note", p.note}};
}

Json public_dict(const ChecklistItem& c) {
    return Json{{"label", c.label}, {"status", c.status}, {"detail", c.detail}};
}

Json public_dict(const ExportMetadata& m) {
    Json out = Json::object();
    // Pointers avoid copying the strings; they point into `m` and are used only within this call.
    const std::pair<const char*, const std::string*> fields[] = {
        {"expert", &m.expert},
        {"symbol", &m.symbol},
        {"timeframe", &m.timeframe},
        {"period_start", &m.period_start},
        {"period_end", &m.period_end},
        {"initial_deposit", &m.initial_deposit},
        {"model", &m.model}};
    // An empty field leaves no key at all, so readers must allow for its absence; with all of them
    // empty the result is {}.
    for (const auto& [key, value] : fields)
        if (!value->empty()) out[key] = *value;
    return out;
}

Json public_dict(const EvalResult& r) {
    Json j = Json::object();
    j["ok"] = r.ok;
    // An absent optional keeps its key with a null value, which tells "not known" apart from a
    // real 0 in fields such as firm_max_loss.
    j["error"] = optional_json(r.error);
    j["report_id"] = r.report_id;
    j["created_utc"] = r.created_utc;
    j["source_name"] = r.source_name;
    j["n_passes"] = r.n_passes;
    j["n_features_used"] = r.n_features_used;
    j["k"] = r.k;
    j["winning_cluster"] = r.winning_cluster;
    j["winning_size"] = r.winning_size;
    j["winning_share"] = r.winning_share;
    j["profitable_share"] = r.profitable_share;
    j["med_pf"] = r.med_pf;
    j["med_rf"] = r.med_rf;
    j["med_sharpe"] = r.med_sharpe;
    j["med_dd"] = r.med_dd;
    j["med_trades"] = r.med_trades;
    j["med_profit"] = r.med_profit;
    j["med_composite"] = r.med_composite;
    j["med_winrate"] = r.med_winrate;
    j["quality_score"] = r.quality_score;
    j["quality_band"] = r.quality_band;
    j["quality_color"] = r.quality_color;
    j["subscores"] = list_json(r.subscores);
    j["overfit_score"] = r.overfit_score;
    j["overfit_band"] = r.overfit_band;
    j["overfit_color"] = r.overfit_color;
    j["params"] = list_json(r.params);
    j["checklist"] = list_json(r.checklist);
    // Vectors of strings convert to arrays by themselves; only the vectors of records need
    // list_json.
    j["warnings"] = r.warnings;
    j["metrics_found"] = r.metrics_found;
    j["strategy_fit"] = r.strategy_fit;
    j["strategy_level"] = r.strategy_level;
    j["strategy_headline"] = r.strategy_headline;
    j["strategy_flags"] = r.strategy_flags;
    j["engine"] = r.engine;
    j["n_distinct"] = r.n_distinct;
    j["winning_distinct"] = r.winning_distinct;
    j["firm"] = r.firm;
    j["firm_label"] = r.firm_label;
    j["firm_max_loss"] = optional_json(r.firm_max_loss);
    j["dd_fit"] = r.dd_fit;
    j["window_start"] = r.window_start;
    j["window_end"] = r.window_end;
    j["window_label"] = r.window_label;
    j["trading_days"] = r.trading_days;
    j["trades_per_day"] = optional_json(r.trades_per_day);
    j["trades_per_day_assumed"] = r.trades_per_day_assumed;
    j["rec_pass"] = r.rec_pass;
    j["neighbours"] = r.neighbours;
    j["n_families"] = r.n_families;
    j["family_distinct"] = r.family_distinct;
    j["profiles"] = r.profiles;
    j["alt"] = optional_json(r.alt);
    j["no_effect"] = r.no_effect;
    j["edge_inputs"] = r.edge_inputs;
    j["dd_drivers"] = r.dd_drivers;
    j["n_inputs"] = r.n_inputs;
    j["n_effective_inputs"] = r.n_effective_inputs;
    j["trades_per_input"] = r.trades_per_input;
    j["overfit_driver"] = r.overfit_driver;
    j["calibrated_risk"] = optional_json(r.calibrated_risk);
    // Unlike the optionals above, absent metadata drops the key instead of writing null.
    if (r.export_metadata) j["export_metadata"] = public_dict(*r.export_metadata);
    return j;
}

}  // namespace hv::core
