// Everything one evaluation computes before the scores, the checklist and the assembly: the
// cleaned per-pass tables, the landscape statistics, the performance profiles and the
// recommendation. Built stage by stage inside `evaluate` (prepare, profiles, recommend), then
// read, never changed, by the scoring and assembly stages.
//
// Positions index every per-pass vector here: the metric columns, the input columns, the pass
// ids, the result numbers, the composite and the profile labels share one row order (the kept rows,
// in source order, renumbered from 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/window.hpp"
#include "landscape/input_space.hpp"
#include "landscape/no_effect.hpp"
#include "landscape/recommend.hpp"
#include "landscape/tested_ranges.hpp"
#include "ml/matrix.hpp"

namespace hv::evaluate {

using core::Json;

// The six canonical metrics, in canonical order; the index of each is its Metric value.
enum class Metric : int { profit_factor, recovery_factor, sharpe, drawdown, trades, net_profit };
inline constexpr int N_METRICS = 6;
inline constexpr std::array<const char*, N_METRICS> METRIC_KEYS = {
    "profit_factor", "recovery_factor", "sharpe", "drawdown", "trades", "net_profit"};

// The cleaned metrics table: one column per mapped canonical metric, no missing or infinite
// value, drawdown a positive percentage.
struct MetricsTable {
    std::size_t rows = 0;
    std::vector<std::string> feature_keys;                   // mapped keys, canonical order
    std::array<std::vector<double>, N_METRICS> columns;      // empty when the metric is unmapped
    std::array<bool, N_METRICS> mapped{};                    // whether each metric is mapped

    bool has(Metric m) const { return mapped[static_cast<int>(m)]; }
    const std::vector<double>& col(Metric m) const { return columns[static_cast<int>(m)]; }
};

// The cleaned inputs table: one column per analysed input, missing values filled.
struct InputsTable {
    std::vector<std::string> names;             // analysed inputs, mapping order
    std::vector<std::vector<double>> columns;   // same order; each has MetricsTable::rows values
};

// Per-input landscape records, as the landscape module computes them.
using TestedRange = landscape::TestedRange;        // min, max, n_values
using NoEffectRecord = landscape::NoEffectRecord;  // tests, changed, no_effect

// One performance profile (a cluster of distinct results). `profile_row` gives its map form.
struct Profile {
    int id = 0;
    long long passes = 0;
    long long distinct = 0;
    double composite = 0.0;               // median composite, 0 to 1, unrounded
    std::optional<double> pf;             // medians over the profile's passes; absent when unmapped
    std::optional<double> dd;
    std::optional<double> trades;
    std::optional<double> profit;
    bool eligible = false;
    std::string fit = "n/a";              // "fits", "tight", "exceeds" or "n/a"
    bool selected = false;
    bool alt = false;
    int rank = 0;                         // 1-based, by composite, highest first
};

// The outcome of picking a real tested pass inside one profile: position and info
// (n_families, family_passes, family_distinct, family_positions, neighbours).
using RecommendationInfo = landscape::RecommendationInfo;
using Pick = landscape::Pick;

struct Context {
    // ---- input preparation -------------------------------------------------------------
    std::string source_name;                  // the file name as received
    // What the export says of itself in its first bytes, read with the table so that no
    // later stage needs the bytes: its description of the run and the window it names.
    core::ExportMetadata head_metadata;
    core::Window head_window;
    std::vector<std::string> metrics_found;   // metric keys mapped to a column, mapping order
                                              // (may include "expected_payoff")
    int n_features_used = 0;                  // number of canonical metrics mapped
    std::vector<std::size_t> kept_rows;       // source rows that survived cleaning, in order
    // A forward-tested optimisation's per-pass back (in-sample) and forward (out-of-sample)
    // results over the kept rows; absent when the export has no such pair of columns.
    std::optional<std::array<std::vector<double>, 2>> back_forward;
    std::optional<std::vector<double>> winrate_kept;  // win rate % per kept pass (NaN missing),
                                                      // absent when the export has none
    MetricsTable metrics;
    InputsTable inputs;
    std::vector<double> pass_ids;             // per pass, NaN when missing
    long long n_passes = 0;

    std::string firm = "none";                // validated firm key
    std::string firm_label;
    std::optional<double> firm_max_loss;

    long long n_distinct = 0;
    std::vector<double> composite;            // per pass, (0, 1]
    double profitable_share = 0.0;            // unrounded

    std::vector<NoEffectRecord> no_effect;    // per analysed input (empty without inputs)
    std::vector<std::string> dead;            // dead inputs, sorted ascending
    std::vector<bool> is_dead;                // per analysed input
    std::vector<double> impact;               // per analysed input, percent of the composite's
                                              // explained variation (empty without inputs)
    std::vector<double> dd_impact;            // per analysed input, on drawdown (empty when no
                                              // input or drawdown unmapped)
    std::vector<std::string> dd_drivers;      // up to three, strongest first
    std::vector<TestedRange> tested_ranges;   // per analysed input (empty without inputs)
    int n_inputs = 0;
    int n_effective_inputs = 0;
    // Every pass scaled to [0, 1] per effective input; empty without an effective input.
    landscape::InputSpace input_space;

    // ---- performance profiles ------------------------------------------------------------
    std::vector<std::size_t> representatives;  // first pass of each signature, row order
    std::vector<std::uint32_t> pass_rep;       // per pass, index into representatives
    // Representatives' feature values standardised: one row per representative, one column
    // per feature key (canonical metric order).
    ml::Matrix standardised;
    int k = 0;
    std::vector<int> rep_labels;               // profile id per representative
    std::vector<int> pass_labels;              // profile id per pass
    std::vector<Profile> profiles;             // ordered by rank
    bool robust = false;                       // at least one profile passed the robustness gate
    bool candidate_fits = false;               // a candidate profile fits ("fits"/"tight")
    int highest_id = 0;                        // highest-scoring candidate profile
    int chosen_id = 0;                         // the chosen profile (winning_cluster)
    std::vector<std::size_t> winning_positions;  // ascending
    long long winning_size = 0;
    long long winning_distinct = 0;

    // ---- recommendation ------------------------------------------------------------------
    double med_pf = 1.0;                       // chosen profile's medians, unrounded
    double med_rf = 0.0;
    double med_sharpe = 0.0;
    double med_dd = 0.0;
    double med_trades = 0.0;
    double med_profit = 0.0;
    double med_composite = 0.0;                // 0 to 100, unrounded
    double med_winrate = 0.0;                  // rounded to 1 decimal
    std::vector<double> weights;               // pick weights, one per effective input
    Pick rec;                                  // the recommended pass and its info
    Json rec_pass = Json::object();            // recommended-pass row
    Json neighbours = Json::object();          // neighbours summary
    double edge_retention = 100.0;             // percent, unrounded
    double dd_stability = 100.0;               // percent, unrounded
    double plateau_score = 100.0;              // 0.6 x edge retention + 0.4 x dd stability (the retention alone without drawdown)
    std::vector<core::ParamRec> params;        // display order
    std::vector<std::string> edge_inputs;      // input order
    core::Window window;                       // settled test window
    std::optional<core::ExportMetadata> export_metadata;  // the run as the export describes it
    long long trading_days = 0;
    std::optional<double> trades_per_day;      // absent when unknown; may be 0

    // ---- lookups -------------------------------------------------------------------------
    const Profile& profile(int id) const;      // by profile id; throws when unknown
    const Profile& chosen() const { return profile(chosen_id); }
    const Profile& highest() const { return profile(highest_id); }
};

// The map form of a profile row, keys in order: id, passes, distinct, composite, pf, dd,
// trades, profit (null when unmapped), eligible, fit, selected, alt, rank.
Json profile_row(const Profile& p);

}  // namespace hv::evaluate
