// The report id that names an evaluation's PDF, and the creation time shown on its pages.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace hv::evaluate {

using Clock = std::chrono::system_clock;

// ISO 8601 extended UTC time with microseconds and offset, e.g. 2026-09-15T08:05:09.123456+00:00;
// the fraction is left out when the microseconds are exactly 0.
std::string iso_utc(Clock::time_point t);

// "TVX-HV-" followed by the first 8 hexadecimal digits, upper case, of the SHA-1 digest of the
// file name followed by iso_utc(t), encoded as UTF-8.
std::string make_report_id(const std::string& filename, Clock::time_point t);

// A report id for a new PDF in `folder`: `preferred` when "{id}.pdf" does not exist there,
// else the id of a fresh clock reading, taken again until the name is free. The claim is the
// empty file "{id}.pdf", created exclusively, so no two reports ever share an id and an earlier
// report is never overwritten; the finished report replaces the empty file. Throws
// std::runtime_error when the folder cannot be written.
std::string claim_report_id(const std::filesystem::path& folder, const std::string& filename,
                            const std::string& preferred);

// UTC time to the minute, e.g. "2026-09-15 08:05 UTC".
std::string created_utc_text(Clock::time_point t);

// true for exactly "TVX-HV-" followed by 8 characters from 0-9 and A-F.
bool is_report_id(const std::string& id);

}  // namespace hv::evaluate
