// Input preparation: reads the export, resolves the metric and input columns, cleans and
// coerces the values, normalises drawdown, assigns pass ids, settles the firm, and computes the
// per-pass and per-input landscape statistics every later stage reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evaluate/context.hpp"
#include "evaluate/evaluate.hpp"

namespace hv::evaluate {

inline constexpr const char* ERR_READ = "Could not read the file: ";
inline constexpr const char* ERR_FEW_ROWS =
    "Not enough optimization passes to analyse (need at least ~8 rows). Export the full "
    "optimization results.";
inline constexpr const char* ERR_NO_PERFORMANCE =
    "No performance column (Profit Factor or Net Profit) is mapped. Map at least one on the "
    "previous screen and try again.";
inline constexpr const char* ERR_FEW_CLEAN_ROWS =
    "Too few complete rows after cleaning to analyse reliably.";

inline constexpr std::size_t MIN_ROWS = 8;

// What the export says of itself in its first bytes: ctx.head_metadata and ctx.head_window.
void read_export_head(Context& ctx, std::string_view data, std::string_view filename);

// Fills the preparation fields of `ctx`. Returns the user-facing error of an early failure
// (the export is unreadable, too short, has no performance column or too few complete rows),
// or nullopt when the evaluation can go on. Reports the reading, preparation and input-impact
// stages to `progress`. `data` is read only until `bytes_read` is called (when it is given),
// right after the export has been read into its table.
std::optional<std::string> prepare(Context& ctx, std::string_view data,
                                   const std::string& filename,
                                   const std::optional<Mapping>& mapping,
                                   const std::string& firm, const Progress& progress = {},
                                   const BytesRead& bytes_read = {});

// The landscape statistics of a context whose metrics and inputs tables are filled:
// n_distinct, representatives and pass_rep, composite, profitable share,
// no-effect records and dead inputs,
// impact on the composite and on drawdown, drawdown drivers, tested ranges, input counts.
void analyse_landscape(Context& ctx);

// Drawdown as a positive percentage: every value becomes its absolute value, and a column whose
// name does not say it holds percent ("%", "pct", "percent") is scaled by 100 when it holds
// fractions (median |x| below 1 and max |x| at most 1.5). NaN stays NaN.
void normalise_drawdown(std::vector<double>& dd, std::string_view name);

// Up to three inputs whose drawdown-impact share is at least 15 %, highest share first (equal
// shares keep input order).
std::vector<std::string> drawdown_drivers(std::span<const std::string> names,
                                          std::span<const double> dd_impact);

}  // namespace hv::evaluate
