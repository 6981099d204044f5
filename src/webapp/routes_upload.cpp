// The upload flow: the upload page, the column inspection of an upload, the report download,
// the health check, and the files every page loads.
#include <string>

#include "core/records.hpp"
#include "webapp/app.hpp"
#include "webapp/assets.hpp"
#include "webapp/pages.hpp"
#include "webapp/routes.hpp"
#include "webapp/static_files.hpp"

namespace hv::webapp {

void add_upload_routes(httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        send_page(res, upload_page());
    });

    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        const core::Json body = {{"ok", true}, {"reports_dir", report_dir().string()}};
        res.set_content(body.dump(), "application/json");
    });

    server.Get("/static/app.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(stylesheet(), "text/css; charset=utf-8");
    });
    server.Get("/static/app.js", [](const httplib::Request&, httplib::Response& res) {
        const std::string_view js = asset("app.js");
        res.set_content(js.data(), js.size(), "text/javascript; charset=utf-8");
    });
}

}  // namespace hv::webapp
