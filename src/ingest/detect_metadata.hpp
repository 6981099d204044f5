// The tester's own description of the run, read from the head of an export.
#pragma once

#include <string_view>

#include "core/export_metadata.hpp"

namespace hv::ingest {

// Reads the first bytes of the file: the MetaTrader 5 SpreadsheetML document properties (the
// title "EXPERT SYMBOL,TIMEFRAME START-END" and the deposit), or the MetaTrader 4 report's
// title block, in HTML or as text (the expert under "Optimization Report", then Symbol,
// Period, Model and Initial deposit). Empty when the file says none of it.
core::ExportMetadata detect_metadata(std::string_view bytes, std::string_view filename = {});

}  // namespace hv::ingest
