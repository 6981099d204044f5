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

// The page filter `num`: a number as printf %g with six significant digits (1234567 as
// 1.23457e+06, 3.0 as 3); text that does not read as a number is returned unchanged.
std::string num(std::string_view text);

// Renders the template `name` ("upload.html", ...) with `context`. Every page also gets the
// shared page parts (partials named after the files "_{name}.html"), the maker's web-site
// address and the number filters, each used as `{{#num}}{{value}}{{/num}}` and each passing
// text that is not a number through unchanged: `num`; `fixed0`, `fixed1`, `fixed2` (that many
// decimals); `thousands` (whole, with thousands separators); `percent1` (a share 0-1 as a
// percentage with one decimal). Throws std::runtime_error when the template is malformed.
std::string render(std::string_view name, Data context);

}  // namespace hv::webapp
