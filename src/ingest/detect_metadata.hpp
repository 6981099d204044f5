// The tester's own description of the run, read from the head of an export.
#pragma once

#include <string_view>

#include "core/export_metadata.hpp"
#include "core/window.hpp"

namespace hv::ingest {

// Reads the first bytes of the file: the MetaTrader 5 SpreadsheetML document properties (the
// title "EXPERT SYMBOL,TIMEFRAME START-END" and the deposit), or the MetaTrader 4 report's
// title block, in HTML or as text (the expert under "Optimization Report", then Symbol,
// Period, Model and Initial deposit). Empty when the file says none of it.
core::ExportMetadata detect_metadata(std::string_view bytes, std::string_view filename = {});

// The window found in the file head, or, when none was found there, the tested period the
// metadata states (labelled "SYMBOL,TIMEFRAME" when it names both): an MT4 HTML report says
// its period only in its Period row.
core::Window window_or_period(core::Window detected, const core::ExportMetadata& metadata);

}  // namespace hv::ingest
