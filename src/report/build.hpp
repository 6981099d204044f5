// Building the PDF report: every page rendered twice, first to count the pages, then into the
// output file with the true page total in every footer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "oos/walk_forward.hpp"
#include "report/brand.hpp"
#include "report/frame.hpp"
#include "simulator/challenge.hpp"

namespace hv::report {

// What a report shows besides the EvalResult.
struct ReportExtras {
    std::optional<Brand> brand;  // the default Brand when absent
    std::optional<std::vector<simulator::ChallengeResult>> sims;
    std::optional<core::Json> oos;  // the comparison record, or a map holding only `error`
    std::optional<std::vector<simulator::ChallengeResult>> sims_1pct;
    std::optional<oos::WalkForward> walk_forward;  // whether the in-sample ranking carried over
};

// Receives a rendering pass's PDF bytes; returns false when they could not be stored.
using PdfSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// One rendering pass into `sink`, or, without a sink, a layout-only pass that draws every page
// into memory and discards it; returns the number of pages drawn. Chart images come from
// `charts` when given, so that the passes of one build draw each chart once.
int _render(const PdfSink& sink, const core::EvalResult& result, const Brand& brand,
            const ReportExtras& extras, std::optional<int> total = std::nullopt,
            ChartCache* charts = nullptr);

// Writes the report for `result` to `path` and returns the path. The file appears only when
// complete: it is written under a temporary name in the same folder and renamed at the end,
// so a failed build leaves nothing at `path`. Failures throw.
std::string build_report(const core::EvalResult& result, const std::string& path,
                         const ReportExtras& extras = {});

}  // namespace hv::report
