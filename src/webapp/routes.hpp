// The route groups of the application, each registered by its own file.
#pragma once

#include <httplib.h>

namespace hv::webapp {

// `/`, `/inspect`, `/example`, `/download/<report_id>`, `/health` and the static files.
void add_upload_routes(httplib::Server& server);

// `/report`: the analysis of a pending upload.
void add_report_route(httplib::Server& server);

// `/simulate` and `/oos`: the follow-ups of a result page, which need nothing but their form.
void add_followup_routes(httplib::Server& server);

}  // namespace hv::webapp
