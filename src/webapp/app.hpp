// The local web application: the upload, mapping and result pages and their follow-ups,
// served on the loopback interface only. `app` is the one application of the process; the
// command's `serve` and the desktop window both serve it.
#pragma once

#include <filesystem>
#include <memory>

#include <httplib.h>

namespace hv::webapp {

// A new application: the request-size limit, the loopback guards, every route and the page
// shown for an oversized request.
std::unique_ptr<httplib::Server> create_app();

// The one application, built by create_app on first use.
httplib::Server& app();

// Serves `server` on 127.0.0.1:port until it is stopped; blocks. Port 0 takes a free port.
// Returns false when the port cannot be bound.
bool serve(httplib::Server& server, int port);

// A port on 127.0.0.1 that is free at the moment of asking, or -1 when none can be found.
int free_port();

// The folder of generated PDF reports: "halvenor_reports" in the system's temporary folder,
// created on first use and never emptied.
const std::filesystem::path& report_dir();

}  // namespace hv::webapp
