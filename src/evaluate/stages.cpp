#include "evaluate/stages.hpp"

#include "evaluate/prepare.hpp"
#include "evaluate/profiles.hpp"
#include "evaluate/recommend.hpp"

namespace hv::evaluate {

std::optional<std::string> run_stages(Context& ctx, std::string_view data,
                                      const std::string& filename,
                                      const std::optional<Mapping>& mapping,
                                      const std::string& firm,
                                      const std::optional<core::Window>& window) {
    if (auto error = prepare(ctx, data, filename, mapping, firm)) return error;
    build_profiles(ctx);
    recommend(ctx, window, data, filename);
    return std::nullopt;
}

}  // namespace hv::evaluate
