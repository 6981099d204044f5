// The PDF report of an analysis, as the command and the pages write it.
#pragma once

#include <filesystem>
#include <string>

#include "evaluate/analysis.hpp"
#include "evaluate/progress.hpp"

namespace hv::evaluate {

// Writes the PDF report of `a` (the result with its challenge scenarios and out-of-sample
// comparison) to `path` and returns the path. Reports the PDF stage first. Failures throw and
// leave no file behind.
std::string write_report(const Analysis& a, const std::string& path, const Progress& progress = {});

// write_report into `folder` as "{report_id}.pdf", under an id claimed with claim_report_id
// and stored back in the result, so an earlier report in the folder is never overwritten.
std::string write_report_into(Analysis& a, const std::filesystem::path& folder,
                              const Progress& progress = {});

}  // namespace hv::evaluate
