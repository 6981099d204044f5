// The evaluation records: one EvalResult per evaluation, with its repeated parts SubScore,
// ParamRec and ChecklistItem. Plain data, built whole; `public_dict` gives the field-ordered
// public form that pages, the report and the command read by key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/export_metadata.hpp"

namespace hv::core {

using Json = nlohmann::ordered_json;

inline constexpr const char* VERSION = "2.1.0";

struct SubScore {
    std::string key;
    std::string label;
    double score = 0.0;  // 0 to 100, unrounded
    std::string detail;
};

struct ParamRec {
    std::string name;
    double recommended = 0.0;  // whole when is_integer, else rounded to 6 decimals
    bool is_integer = false;
    double low = 0.0;   // 4 decimals
    double high = 0.0;  // 4 decimals
    double impact = 0.0;  // percent, 1 decimal
    std::string impact_label;
    bool dd_driver = false;
    bool no_effect = false;
    int tests = 0;
    double tested_min = 0.0;  // 6 decimals
    double tested_max = 0.0;  // 6 decimals
    std::string at_edge;
    std::string stability;
    // Why the recommended value and the range do not agree: NOTE_NO_EFFECT for an input with no
    // effect, NOTE_OUTSIDE_RANGE for a value outside the family's range; empty otherwise.
    std::string note;
};

inline constexpr const char* NOTE_NO_EFFECT = "no effect: any value";
inline constexpr const char* NOTE_OUTSIDE_RANGE = "outside the profile's range";

struct ChecklistItem {
    std::string label;
    std::string status;  // "pass", "warn" or "fail"
    std::string detail;
};

using Point2 = std::array<double, 2>;

struct EvalResult {
    bool ok = false;
    std::optional<std::string> error;
    std::string report_id;
    std::string created_utc;
    std::string source_name;
    long long n_passes = 0;
    int n_features_used = 0;
    int k = 0;
    int winning_cluster = 0;
    long long winning_size = 0;
    double winning_share = 0.0;
    double profitable_share = 0.0;
    double med_pf = 0.0;
    double med_rf = 0.0;
    double med_sharpe = 0.0;
    double med_dd = 0.0;
    double med_trades = 0.0;
    double med_profit = 0.0;
    double med_composite = 0.0;
    double med_winrate = 0.0;
    double quality_score = 0.0;
    std::string quality_band;
    std::string quality_color;
    std::vector<SubScore> subscores;
    double overfit_score = 0.0;
    std::string overfit_band;
    std::string overfit_color;
    std::vector<ParamRec> params;
    std::vector<ChecklistItem> checklist;
    std::vector<std::string> warnings;
    std::vector<std::string> metrics_found;
    bool strategy_fit = true;
    std::string strategy_level = "ok";
    std::string strategy_headline;
    Json strategy_flags = Json::array();  // maps with level, title, detail, inputs
    std::string engine = "v2";
    long long n_distinct = 0;
    long long winning_distinct = 0;
    std::string firm = "none";
    std::string firm_label;
    std::optional<double> firm_max_loss;
    std::string dd_fit = "n/a";
    std::string window_start;
    std::string window_end;
    std::string window_label;
    long long trading_days = 0;
    std::optional<double> trades_per_day;
    bool trades_per_day_assumed = true;
    Json rec_pass = Json::object();
    Json neighbours = Json::object();
    int n_families = 1;
    long long family_distinct = 0;
    Json profiles = Json::array();
    std::optional<Json> alt;  // map with profile, rec_pass, diffs
    std::vector<std::string> no_effect;
    std::vector<std::string> edge_inputs;
    std::vector<std::string> dd_drivers;
    int n_inputs = 0;
    int n_effective_inputs = 0;
    double trades_per_input = 0.0;
    std::string overfit_driver;
    std::optional<double> calibrated_risk;
    std::optional<ExportMetadata> export_metadata;  // absent when the file says nothing of its run
    // Internal: feed the report's charts only, never part of the public form.
    std::optional<std::vector<Point2>> _pca;
    std::optional<std::vector<int>> _labels;
    std::optional<Point2> _rec_xy;
    std::optional<int> _alt_label;
    std::optional<std::vector<double>> _pf_series;
    std::optional<std::vector<double>> _dd_series;
    std::optional<std::pair<double, double>> _pf_iqr;
    std::optional<std::pair<double, double>> _dd_iqr;
    // Internal: a forward-tested optimisation's back and forward result per analysed pass, and
    // the recommended pass's position among them; read by the walk-forward measurement only.
    std::optional<std::array<std::vector<double>, 2>> _back_forward;
    std::optional<std::size_t> _rec_position;
};

// A failed evaluation: `ok` false, the message, every other field at its default.
EvalResult failed_result(std::string error);

Json public_dict(const SubScore& s);
Json public_dict(const ParamRec& p);
Json public_dict(const ChecklistItem& c);
Json public_dict(const EvalResult& r);
// The non-empty fields, in field order, named as the fields.
Json public_dict(const ExportMetadata& m);

// The number stored under `key` in a map such as rec_pass, absent when the value is not a map,
// the key is missing or its value is not a number.
std::optional<double> number_at(const Json& map, std::string_view key);

// The value, or null when it is absent.
template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace hv::core
