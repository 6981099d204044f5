// The pages of the application as HTML, each from its template and the context it is given.
// Besides the values each page is given, a context carries what a logic-less template cannot
// work out itself: which option is selected, which box is checked, which metric was measured.
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

#include "core/column_plan.hpp"
#include "evaluate/analysis.hpp"
#include "simulator/challenge.hpp"

namespace hv::webapp {

// The upload page, with a message when one is given.
std::string upload_page(const std::optional<std::string>& error = std::nullopt);

// The mapping page of an inspected upload. `oos_source` names the out-of-sample file kept
// with it, when there is one.
std::string mapping_page(const core::ColumnPlan& plan, const std::string& token,
                         const std::string& source, const std::optional<std::string>& oos_source);

// The result page of a completed analysis; `pdf_ready` tells whether its PDF was written.
std::string result_page(const evaluate::Analysis& analysis, bool pdf_ready);

struct SimulationInputs {
    double pf = 1.3;
    double win_rate = 50.0;
    double risk = 1.0;  // after clamping
    double tpd = 1.0;   // after clamping
    std::string report_id;
    std::string firm = "ftmo";
};

// The simulation page of one challenge run.
std::string simulation_page(const simulator::ChallengeResult& sim, const SimulationInputs& in);

// The out-of-sample page: a comparison record with `oos_source`, or a record holding only
// `error`.
std::string oos_page(const core::Json& oos);

// The verdict line of a quality band.
std::string verdict_for(const std::string& quality_band);

// Sends an HTML page with status 200.
void send_page(httplib::Response& res, std::string html);

}  // namespace hv::webapp
