// The pages of the application as HTML, each from its template and the context it is given.
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

namespace hv::webapp {

// The upload page, with a message when one is given.
std::string upload_page(const std::optional<std::string>& error = std::nullopt);

// Sends an HTML page with status 200.
void send_page(httplib::Response& res, std::string html);

}  // namespace hv::webapp
