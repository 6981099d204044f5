// The follow-ups of a result page: `/simulate` re-runs one challenge with the trader's own
// numbers, `/oos` compares an out-of-sample export uploaded later. Neither keeps any state:
// everything they need arrives in the form.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/number_text.hpp"
#include "evaluate/analysis.hpp"
#include "simulator/challenge.hpp"
#include "simulator/firms.hpp"
#include "webapp/form_parts.hpp"
#include "webapp/pages.hpp"
#include "webapp/routes.hpp"
#include "webapp/settings.hpp"

namespace hv::webapp {

namespace {

constexpr const char* OOS_UNSUPPORTED = "Unsupported file type for the out-of-sample results.";

// A posted number; absent when the text is not a finite decimal number. Infinities and
// not-a-number would only carry through the simulation as nonsense, so they count as not
// numbers.
std::optional<double> finite_number(const std::string& text) {
    const auto v = core::parse_decimal_trimmed(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

void add_followup_routes(httplib::Server& server) {
    server.Post("/simulate", [](const httplib::Request& req, httplib::Response& res) {
        // The fallback stands in only for a field that was not posted. One posted with text that
        // is not a number gives nullopt, not the fallback.
        auto field = [&](const char* name, const char* fallback) {
            return finite_number(req.has_param(name) ? req.get_param_value(name) : fallback);
        };
        const auto pf = field("pf", "1.3");
        const auto win_rate = field("win_rate", "50");
        const auto risk = field("risk_pct", "1.0");
        const auto tpd = field("trades_per_day", "1.0");
        // One unreadable number gives up the whole simulation. Status 303 makes the browser follow
        // with a GET, so the form is not posted again.
        if (!pf || !win_rate || !risk || !tpd) return res.set_redirect("/", 303);

        SimulationInputs in;
        in.pf = *pf;
        in.win_rate = *win_rate;
        // The clamped values go to both the simulation and the page, so the page shows what was
        // simulated: a posted risk of 25 runs and appears as 10, and 0 as 0.05. NaN would pass
        // through std::clamp unchanged, but finite_number has already turned it away.
        in.risk = std::clamp(*risk, 0.05, 10.0);
        in.tpd = std::clamp(*tpd, 0.05, 50.0);
        in.report_id = req.has_param("report_id") ? req.get_param_value("report_id") : "";
        const std::string firm = req.has_param("firm") ? req.get_param_value("firm") : "ftmo";
        // An unknown firm falls back to the default here, before the simulation, so the result and
        // the page refer to the same one.
        in.firm = simulator::find_firm(firm) ? firm : "ftmo";
        const simulator::ChallengeResult sim = simulator::simulate_challenge(
            in.pf, in.win_rate, {.firm = in.firm, .risk_pct = in.risk, .trades_per_day = in.tpd});
        send_page(res, simulation_page(sim, in));
    });

    server.Post("/oos", [](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
        // Each key serves twice: with the prefix "is_" it names the form field, and bare it names
        // the metric. The field "is_sharpe" thus fills in_sample["sharpe"].
        static const char* const KEYS[] = {"profit_factor", "sharpe", "drawdown", "trades", "net_profit"};
        std::vector<std::string> wanted = {"oos_file", "recommended"};
        for (const char* k : KEYS) wanted.push_back(std::string("is_") + k);
        auto read = read_form_parts(req, reader, wanted);
        if (!read) return;
        auto& parts = *read;

        const auto file = parts.find("oos_file");
        // A browser posts a file input left empty as a part with an empty file name, so that
        // counts as no file, just like a missing part.
        if (file == parts.end() || file->second.filename.empty()) return res.set_redirect("/", 303);
        if (!allowed_file(file->second.filename))
            return send_page(res, oos_page(core::Json{{"error", OOS_UNSUPPORTED}}));

        oos::Metrics in_sample;
        for (const char* k : KEYS) {
            const auto part = parts.find(std::string("is_") + k);
            // A metric that is missing or not a number stays out of in_sample. Storing 0 instead
            // would make it look like a measured zero.
            if (part == parts.end()) continue;
            if (const auto v = finite_number(part->second.bytes)) in_sample[k] = *v;
        }
        core::Json recommended = core::Json::object();
        if (const auto part = parts.find("recommended"); part != parts.end()) {
            // The last argument turns parse exceptions off: malformed text gives a discarded
            // value, which is not an object. Such text, and valid JSON of another kind such as an
            // array, leaves recommended as the empty object.
            core::Json parsed = core::Json::parse(part->second.bytes, nullptr, false);
            if (parsed.is_object()) recommended = std::move(parsed);
        }
        send_page(res, oos_page(evaluate::compare_oos_file(in_sample, recommended, file->second.bytes,
                                                          file->second.filename)));
    });
}

}  // namespace hv::webapp
