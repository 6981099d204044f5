// Progress of one analysis: the stages it goes through, reported to an optional callback as
// each one starts. The callback only observes; an analysis computes the same with or without it.
#pragma once

#include <functional>
#include <string_view>

namespace hv::evaluate {

enum class Stage {
    reading,         // reading the export's bytes into a table
    preparation,     // resolving the columns, cleaning and coercing the values
    input_impact,    // landscape statistics: signatures, composite, no-effect and impact
    profiles,        // performance profiles
    recommendation,  // recommended profile and pass, scores, checklist and assembly
    challenge,       // prop-firm challenge scenarios
    out_of_sample,   // the out-of-sample comparison
    pdf,             // the PDF report (reported by the caller that builds it)
};

// Called with each stage as it starts, on the analysing thread.
using Progress = std::function<void(Stage)>;

// The stage's short key, as served to the pages ("reading", "input_impact", ...).
std::string_view stage_key(Stage stage);

// The stage as a person reads it ("Reading the export", ...).
std::string_view stage_label(Stage stage);

// Reports `stage` when a callback is set.
inline void report_stage(const Progress& progress, Stage stage) {
    if (progress) progress(stage);
}

}  // namespace hv::evaluate
