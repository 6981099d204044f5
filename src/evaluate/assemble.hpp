// The last stage of an evaluation: scores, readiness checklist, warnings, landscape projection,
// report id, strategy screen, alternative record and chart series, all stored with the
// rounding of the result record.
#pragma once

#include "core/records.hpp"
#include "evaluate/context.hpp"
#include "evaluate/findings.hpp"
#include "evaluate/report_id.hpp"
#include "evaluate/scores.hpp"

namespace hv::evaluate {

// The scoring step's inputs as measured by the earlier stages.
ScoreInputs score_inputs(const Context& ctx);
// What the checklist and the warnings judge, from the earlier stages and the scores.
Findings findings_of(const Context& ctx, const ScoreResult& scores);

// The finished result (ok true). `now` times the report id; created_utc takes its own reading
// of the clock.
core::EvalResult assemble_result(const Context& ctx);
core::EvalResult assemble_result(const Context& ctx, Clock::time_point now);

}  // namespace hv::evaluate
