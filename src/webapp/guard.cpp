#include "webapp/guard.hpp"

namespace hv::webapp {

namespace {

// Scripts, styles, images and connections from this server only; no plug-ins, no frames,
// forms post only here.
constexpr const char* CONTENT_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

void set_once(httplib::Response& res, const char* key, const char* value) {
    if (!res.has_header(key)) res.set_header(key, value);
}

}  // namespace

bool host_allowed(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(std::string_view origin, std::string_view host) {
    return origin.empty() || origin == "http://" + std::string(host);
}

bool refuse_foreign(const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const bool foreign_host = !host_allowed(host, req.local_port);
    const bool foreign_post = req.method == "POST" && req.has_header("Origin") &&
                              !origin_allowed(req.get_header_value("Origin"), host);
    if (!foreign_host && !foreign_post) return false;
    res.status = 403;
    res.set_content(foreign_host ? "Forbidden: this server answers only to its own address.\n"
                                 : "Forbidden: forms are accepted only from this application.\n",
                    "text/plain; charset=utf-8");
    add_security_headers(res);
    return true;
}

void add_security_headers(httplib::Response& res) {
    set_once(res, "Content-Security-Policy", CONTENT_POLICY);
    set_once(res, "X-Content-Type-Options", "nosniff");
    // same-origin, not no-referrer: under no-referrer a browser sends "Origin: null" with the
    // pages' own form posts, which the origin check above must then refuse.
    set_once(res, "Referrer-Policy", "same-origin");
    set_once(res, "X-Frame-Options", "DENY");
    set_once(res, "Cache-Control", "no-store");
}

}  // namespace hv::webapp
