// The route groups of the application, each registered by its own file.
#pragma once

#include <httplib.h>

namespace hv::webapp {

// `/`, `/inspect`, `/download/<report_id>`, `/health`, the static files and the example.
void add_upload_routes(httplib::Server& server);

}  // namespace hv::webapp
