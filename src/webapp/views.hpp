// Rendering the pages: logic-less templates compiled into the program, filled from plain
// data. Every variable is HTML-escaped unless a template asks otherwise, so user-derived text
// (file names, column names, error texts) never becomes markup.
#pragma once

#include <string>
#include <string_view>

#include <kainjow/mustache.hpp>

#include "core/records.hpp"

namespace hv::webapp {

using Data = kainjow::mustache::data;

// A JSON value as template data: objects and arrays keep their structure, numbers become their
// plain text (whole numbers without a point, others in shortest form), booleans stay booleans,
// and null and the empty text become false, so that `{{#x}}` skips an absent or empty value
// (false renders as nothing).
Data to_data(const core::Json& value);

// The page's number filters, by name; text that does not read as a number comes back
// unchanged, and so does any text for a name that is no filter:
// - `num`: printf %g with six significant digits (1234567 as 1.23457e+06, 3.0 as 3);
// - `fixed0`, `fixed1`, `fixed2`: that many decimals, at most six significant digits (a profit
//   factor of 1e308 reads "1e+308", not 309 digits);
// - `percent1`: a share 0-1 as a percentage with one decimal, likewise;
// - `thousands`: a count, whole, with thousands separators, every digit shown;
// - `figure`: a whole figure from the export (net profit, trades) with thousands separators and
//   at most six significant digits ("1.23457 million").
std::string number_filter(std::string_view name, std::string_view text);

// Renders the template `name` ("upload.html", ...) with `context`. Every page also gets the
// shared page parts (partials named after the files "_{name}.html"), the maker's web-site
// address and the number filters above, each used as `{{#num}}{{value}}{{/num}}`. Throws
// std::runtime_error when the template is malformed.
std::string render(std::string_view name, Data context);

}  // namespace hv::webapp
