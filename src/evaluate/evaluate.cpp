/*
 * Runs the stages over one fresh context, which carries their findings to the assembly of the
 * result; an error the stages return skips assembly and becomes a failed result.
 */
#include "evaluate/evaluate.hpp"

#include "evaluate/assemble.hpp"
#include "evaluate/context.hpp"
#include "evaluate/stages.hpp"

namespace hv::evaluate {

core::EvalResult evaluate(std::string_view data, const std::string& filename,
                          const std::optional<Mapping>& mapping, const std::string& firm,
                          const std::optional<core::Window>& window, const Progress& progress,
                          const BytesRead& bytes_read) {
    Context ctx;
    // Only returned errors are handled here; an exception passes through to the caller.
    if (auto error = run_stages(ctx, data, filename, mapping, firm, window, progress, bytes_read))
        return core::failed_result(std::move(*error));
    return assemble_result(ctx);
}

}  // namespace hv::evaluate
