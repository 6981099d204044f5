// The upload flow: the upload page, the column inspection of an upload (or of the bundled
// example), the report download, the health check, and the files every page loads.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/freed_memory.hpp"
#include "core/records.hpp"
#include "evaluate/report_id.hpp"
#include "ingest/inspect_columns.hpp"
#include "webapp/app.hpp"
#include "webapp/assets.hpp"
#include "webapp/form_parts.hpp"
#include "webapp/pages.hpp"
#include "webapp/routes.hpp"
#include "webapp/settings.hpp"
#include "webapp/stash.hpp"
#include "webapp/static_files.hpp"

namespace hv::webapp {

namespace {

constexpr const char* EXAMPLE_NAME = "optimization_export.xml";

// Inspects an upload and keeps it in the stash for the analysis: the mapping page, or the
// upload page with what went wrong.
std::string inspect(Upload is, std::optional<Upload> oos) {
    const core::ColumnPlan plan = ingest::inspect_columns(is.bytes, is.filename);
    if (!plan.ok) return upload_page(plan.error.value_or("Could not read the file."));
    // An out-of-sample file of a type not read is dropped without a word: the analysis runs
    // without the comparison, which the result page can still make later.
    if (oos && (oos->filename.empty() || !allowed_file(oos->filename))) oos.reset();
    const std::string source = is.filename;
    std::optional<std::string> oos_source;
    if (oos) oos_source = oos->filename;
    const std::string token = stash().put(PendingUpload{std::move(is), std::move(oos)});
    return mapping_page(plan, token, source, oos_source);
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The uploaded files read from the form and stashed, and their column screen.
void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    auto parts = read_form_parts(req, reader, {"file", "oos_file"});
    if (!parts) return;
    const auto file = parts->find("file");
    if (file == parts->end() || file->second.filename.empty())
        return send_page(res, upload_page("Please choose a file first."));
    if (!allowed_file(file->second.filename))
        return send_page(res, upload_page("Unsupported file type '" + file_ending(file->second.filename) +
                                          "'. Use CSV, TSV, XLSX, XLS, XML or HTML."));
    std::optional<Upload> oos;
    if (const auto o = parts->find("oos_file"); o != parts->end()) oos = std::move(o->second);
    send_page(res, inspect(std::move(file->second), std::move(oos)));
}

}  // namespace

void add_upload_routes(httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        send_page(res, upload_page());
    });

    server.Post("/inspect", [](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
        upload(req, res, reader);
        // The form's parts of a large upload took memory that only the stashed file still needs.
        core::return_freed_memory();
    });

    // The example export the program carries, through the same flow as an upload.
    server.Post("/example", [](const httplib::Request&, httplib::Response& res) {
        send_page(res, inspect(Upload{std::string(asset(EXAMPLE_NAME)), EXAMPLE_NAME}, std::nullopt));
    });

    server.Get(R"(/download/([^/]*))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        res.status = 404;
        if (!evaluate::is_report_id(id)) return;
        // An empty file is a report id claimed by an analysis whose PDF is still being built.
        const std::optional<std::string> pdf = read_whole(report_dir() / (id + ".pdf"));
        if (!pdf || pdf->empty()) return;
        res.status = 200;
        res.set_header("Content-Disposition", "attachment; filename=\"" + id + ".pdf\"");
        res.set_content(*pdf, "application/pdf");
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
