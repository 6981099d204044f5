// The evaluation engine's entry point: one call turns an uploaded optimisation export and its
// confirmed column mapping into one EvalResult.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "core/window.hpp"
#include "evaluate/progress.hpp"

namespace hv::evaluate {

// The column mapping the user confirmed: metric key -> column name (an empty name leaves the
// metric unmapped), and the input column names in the order chosen.
struct Mapping {
    std::vector<std::pair<std::string, std::string>> metrics;
    std::vector<std::string> params;
    bool empty() const { return metrics.empty() && params.empty(); }
};

// A fault of the export itself that the user can mend by exporting again (such as every pass
// having the same result), thrown from inside the evaluation.
struct ExportProblem : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Evaluates an export. Without a mapping (absent or empty) the automatic column plan is used.
// An unknown firm key is treated as "none". A window with an empty start or end is completed
// from the export's own metadata. User-fixable problems come back as a result with `ok` false;
// anything else throws: an export with a single distinct result throws ExportProblem.
// `progress`, when set, hears each stage as it starts.
// Called once the analysis has read the export's bytes for the last time, on the analysing
// thread: their owner may free them then, and the stages after the reading reuse the memory.
using BytesRead = std::function<void()>;

core::EvalResult evaluate(std::string_view data, const std::string& filename = "upload.csv",
                          const std::optional<Mapping>& mapping = std::nullopt,
                          const std::string& firm = "ftmo",
                          const std::optional<core::Window>& window = std::nullopt,
                          const Progress& progress = {}, const BytesRead& bytes_read = {});

}  // namespace hv::evaluate
