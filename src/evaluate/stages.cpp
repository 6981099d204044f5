/*
 * Runs preparation, profiles and recommendation in that order on one shared context, stopping at
 * the first preparation error.
 */
#include "evaluate/stages.hpp"

#include "evaluate/prepare.hpp"
#include "evaluate/profiles.hpp"
#include "evaluate/recommend.hpp"

namespace hv::evaluate {

std::optional<std::string> run_stages(Context& ctx, std::string_view data,
                                      const std::string& filename,
                                      const std::optional<Mapping>& mapping,
                                      const std::string& firm,
                                      const std::optional<core::Window>& window,
                                      const Progress& progress, const BytesRead& bytes_read) {
    // An error ends the run here, so build_profiles and recommend work only on a context that was
    // prepared successfully.
    if (auto error = prepare(ctx, data, filename, mapping, firm, progress, bytes_read))
        return error;
    // Each later stage is reported before its work starts.
    report_stage(progress, Stage::profiles);
    build_profiles(ctx);
    report_stage(progress, Stage::recommendation);
    recommend(ctx, window);
    return std::nullopt;
}

}  // namespace hv::evaluate
