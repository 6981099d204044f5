// `/report`: the analysis of a pending upload with the mapping the user confirmed, through the
// same analysis step and PDF writer as `halvenor analyze`.
#include <exception>
#include <string>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"
#include "core/freed_memory.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/write_report.hpp"
#include "webapp/app.hpp"
#include "webapp/log.hpp"
#include "webapp/pages.hpp"
#include "webapp/progress.hpp"
#include "webapp/routes.hpp"
#include "webapp/stash.hpp"

namespace hv::webapp {

namespace {

std::string param_or(const httplib::Request& req, const char* name, const char* fallback) {
    return req.has_param(name) ? req.get_param_value(name) : fallback;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && core::is_ascii_space(s[b])) ++b;
    while (e > b && core::is_ascii_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The column mapping as posted: every metric key with its column (empty when none) and the
// inputs in posted order.
evaluate::Mapping posted_mapping(const httplib::Request& req) {
    evaluate::Mapping m;
    for (const auto key : core::CANONICAL_METRICS) {
        const std::string field = "metric_" + std::string(key);
        m.metrics.emplace_back(std::string(key), param_or(req, field.c_str(), ""));
    }
    const std::size_t n = req.get_param_value_count("params");
    for (std::size_t i = 0; i < n; ++i) m.params.push_back(req.get_param_value("params", i));
    return m;
}

// The analysis of a stashed upload, its PDF and the result page.
void report(const httplib::Request& req, httplib::Response& res) {
    const std::string token = param_or(req, "token", "");
    const auto pending = stash().get(token);
    if (!pending) return res.set_redirect("/", 303);

    // `/progress/<token>` shows the stage of this analysis until the page is sent.
    ProgressBoard::Run run(progress_board(), token);
    evaluate::AnalysisRequest request{.bytes = pending->is.bytes,
                                      .filename = pending->is.filename,
                                      .mapping = posted_mapping(req),
                                      .firm = param_or(req, "firm", "ftmo"),
                                      .progress = run.listener()};
    const std::string start = trimmed(param_or(req, "window_start", ""));
    const std::string end = trimmed(param_or(req, "window_end", ""));
    if (!start.empty() || !end.empty()) request.window = core::Window{start, end, ""};
    if (pending->oos) request.oos = evaluate::OosUpload{pending->oos->bytes, pending->oos->filename};

    evaluate::Analysis analysis;
    try {
        analysis = evaluate::analyze(request);
    } catch (const std::exception& e) {
        log().error("analysis failed: {}", e.what());
        return send_page(res, upload_page(std::string("Analysis failed: ") + e.what()));
    }
    if (!analysis.result.ok) return send_page(res, upload_page(analysis.result.error.value_or("")));

    bool pdf_ready = false;
    try {
        std::filesystem::create_directories(report_dir());  // in case it was cleaned away
        evaluate::write_report_into(analysis, report_dir(), request.progress);
        pdf_ready = true;
    } catch (const std::exception& e) {
        log().error("PDF build failed: {}", e.what());
    }
    stash().remove(token);
    send_page(res, result_page(analysis, pdf_ready));
}

}  // namespace

void add_report_route(httplib::Server& server) {
    server.Post("/report", [](const httplib::Request& req, httplib::Response& res) {
        report(req, res);
        // An analysis of a large upload used memory the server may not need again soon.
        core::return_freed_memory();
    });
}

}  // namespace hv::webapp
