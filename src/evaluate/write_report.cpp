/*
 * Writes an analysis as a PDF, either to a given path or into a folder under a claimed id, the
 * second by way of the first.
 */
#include "evaluate/write_report.hpp"

#include <system_error>

#include "evaluate/report_id.hpp"
#include "report/build.hpp"

namespace hv::evaluate {

std::string write_report(const Analysis& a, const std::string& path, const Progress& progress) {
    report_stage(progress, Stage::pdf);
    report::ReportExtras extras;
    extras.sims = a.sims;
    extras.sims_1pct = a.sims_1pct;
    extras.oos = a.oos;
    extras.walk_forward = a.walk_forward;
    return report::build_report(a.result, path, extras);
}

std::string write_report_into(Analysis& a, const std::filesystem::path& folder,
                              const Progress& progress) {
    // The id is stored before the build, so the file name and the result handed to build_report
    // agree.
    a.result.report_id = claim_report_id(folder, a.result.source_name, a.result.report_id);
    const std::filesystem::path target = folder / (a.result.report_id + ".pdf");
    try {
        return write_report(a, target.string(), progress);
    } catch (...) {
        // With an error_code a failed removal cannot throw and replace the build's own exception.
        std::error_code ec;
        std::filesystem::remove(target, ec);  // the empty claim
        throw;
    }
}

}  // namespace hv::evaluate
