// The rules for where `--pdf PATH` may write: never over the files being analysed, never into
// a device, FIFO or socket, and over an existing file that is not a PDF only when asked to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv::cli {

// Why the report may not be written to `target`, or nullopt when it may. `inputs` are the
// files the analysis reads; `force` allows replacing a regular file that is not a PDF.
std::optional<std::string> pdf_refusal(const std::string& target,
                                       const std::vector<std::string>& inputs, bool force);

}  // namespace hv::cli
