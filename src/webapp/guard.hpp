// What keeps the application to its own machine and its own pages: requests must name the
// loopback address with the server's port (another site resolving its name to 127.0.0.1 does
// not), form posts must come from the application's own pages, and every response carries a
// policy that forbids loading anything from elsewhere.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace hv::webapp {

// Whether a Host header names this server: 127.0.0.1 or localhost with the given port.
bool host_allowed(std::string_view host, int port);

// Whether a POST may run: no Origin header, or the origin of the Host it was sent to.
bool origin_allowed(std::string_view origin, std::string_view host);

// Refuses (403) a request that fails either check; returns whether it was refused.
bool refuse_foreign(const httplib::Request& req, httplib::Response& res);

// The security headers of every response: the content policy and its companions.
void add_security_headers(httplib::Response& res);

}  // namespace hv::webapp
