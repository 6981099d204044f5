// Reading an upload into the column plan the mapping page shows.
#pragma once

#include <string_view>

#include "core/column_plan.hpp"

namespace hv::ingest {

// Reads an upload and proposes its column plan. Never throws for bad input: a file that cannot
// be read or has fewer than 8 rows gives a plan with ok false and an error.
core::ColumnPlan inspect_columns(std::string_view bytes, std::string_view filename = "upload.csv");

}  // namespace hv::ingest
