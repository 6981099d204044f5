#include "ingest/inspect_columns.hpp"

#include <exception>
#include <string>

#include "ingest/detect_metadata.hpp"
#include "ingest/detect_window.hpp"
#include "ingest/readers.hpp"

namespace hv::ingest {

core::ColumnPlan inspect_columns(std::string_view bytes, std::string_view filename) {
    core::ExportTable table;
    try {
        table = _read_any(bytes, filename);
    } catch (const std::exception& e) {
        // ReadFailure carries the reader's message; anything else a reader throws on a
        // malformed file is reported the same way rather than taking the caller down.
        return core::failed_plan("Could not read the file: " + read_failure_text(e));
    }
    core::ColumnPlan plan = core::plan_table(std::move(table));
    if (!plan.ok) return plan;
    core::ExportMetadata metadata = detect_metadata(bytes, filename);
    const core::Window window = window_or_period(detect_window(bytes, filename), metadata);
    plan.window_start = window.start;
    plan.window_end = window.end;
    plan.window_label = window.label;
    if (!metadata.empty()) plan.export_metadata = std::move(metadata);
    return plan;
}

}  // namespace hv::ingest
