// `halvenor analyze FILE [--firm KEY] [--window-start D] [--window-end D]
//                        [--metric KEY=COLUMN ...] [--param NAME ...] [--oos FILE]
//                        [--pdf PATH] [--json]`:
// the whole analysis of an export, with the automatic column plan or the mapping given: the
// verdict, the prop-firm challenge odds of the recommended pass and, with --oos, the
// comparison with a later out-of-sample export; printed as JSON or as a short summary. With
// --pdf the PDF report of the same analysis is written too and its path printed.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "cli/read_file.hpp"
#include "cli/stage_printer.hpp"
#include "core/format.hpp"
#include "core/records.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/evaluate.hpp"
#include "oos/extract.hpp"
#include "report/build.hpp"

namespace hv::cli {

namespace {

constexpr const char* USAGE =
    "usage: halvenor analyze FILE [--firm KEY] [--window-start YYYY-MM-DD] "
    "[--window-end YYYY-MM-DD]\n"
    "                        [--metric KEY=COLUMN ...] [--param NAME ...] [--oos FILE] "
    "[--pdf PATH] [--json]\n"
    "  --metric KEY=COLUMN  map a metric (profit_factor, recovery_factor, sharpe, drawdown,\n"
    "                       trades, net_profit) to a column; with --metric or --param only the\n"
    "                       given mapping is used, otherwise the columns are detected\n"
    "  --firm KEY           ftmo (default), the5ers_new, the5ers_classic or none\n"
    "  --oos FILE           compare with the results of a later, unseen period\n"
    "  --pdf PATH           write the PDF report to PATH (a folder gets {report id}.pdf)\n";

struct AnalyzeArgs {
    std::string path;
    std::string firm = "ftmo";
    std::string window_start, window_end;
    std::optional<evaluate::Mapping> mapping;
    std::string oos_path;
    std::string pdf_path;
    bool json = false;
};

bool is_metric_key(const std::string& key) {
    for (const char* k : {"profit_factor", "recovery_factor", "sharpe", "drawdown", "trades",
                          "net_profit"})
        if (key == k) return true;
    return false;
}

// The parsed arguments, or nullopt with `error` set (empty for a plain request for help).
std::optional<AnalyzeArgs> parse(const Args& args, std::string& error) {
    AnalyzeArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            error.clear();
            return std::nullopt;
        } else if (a == "--json") {
            out.json = true;
        } else if (a == "--firm") {
            if (!value(out.firm)) return std::nullopt;
        } else if (a == "--window-start") {
            if (!value(out.window_start)) return std::nullopt;
        } else if (a == "--window-end") {
            if (!value(out.window_end)) return std::nullopt;
        } else if (a == "--oos") {
            if (!value(out.oos_path)) return std::nullopt;
        } else if (a == "--pdf") {
            if (!value(out.pdf_path)) return std::nullopt;
        } else if (a == "--metric") {
            if (!value(v)) return std::nullopt;
            auto eq = v.find('=');
            std::string key = v.substr(0, eq);
            if (eq == std::string::npos || !is_metric_key(key)) {
                error = "--metric takes KEY=COLUMN with a metric key, got '" + v + "'";
                return std::nullopt;
            }
            if (!out.mapping) out.mapping.emplace();
            out.mapping->metrics.emplace_back(key, v.substr(eq + 1));
        } else if (a == "--param") {
            if (!value(v)) return std::nullopt;
            if (!out.mapping) out.mapping.emplace();
            out.mapping->params.push_back(v);
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option " + a;
            return std::nullopt;
        } else if (out.path.empty()) {
            out.path = a;
        } else {
            error = "only one FILE can be analysed";
            return std::nullopt;
        }
    }
    if (out.path.empty()) {
        error = "no FILE given";
        return std::nullopt;
    }
    return out;
}


void print_summary(const core::EvalResult& r) {
    std::cout << "Reliability score: " << core::fixed(r.quality_score, 1) << "/100 ("
              << r.quality_band << ")\n";
    std::cout << "Overfitting risk:  " << core::fixed(r.overfit_score, 1) << "/100 ("
              << r.overfit_band << ")";
    if (!r.overfit_driver.empty()) std::cout << ", main risk: " << r.overfit_driver;
    std::cout << "\n";
    std::cout << core::integer(r.n_passes) << " passes, " << core::integer(r.n_distinct)
              << " distinct results, " << r.k << " profiles; firm: " << r.firm_label << "\n\n";

    const core::Json& pass = r.rec_pass;
    std::cout << "Recommended pass #" << pass["pass_id"].get<long long>() << " (composite "
              << core::fixed(pass["composite"].get<double>(), 1) << ")";
    static const std::pair<const char*, const char*> shown[] = {
        {"pf", "PF {}"}, {"dd", "drawdown {}%"}, {"trades", "{} trades"},
        {"profit", "net profit {}"}, {"rf", "RF {}"}, {"sharpe", "Sharpe {}"}};
    for (const auto& [key, pattern] : shown) {
        if (!pass.contains(key)) continue;
        std::string text = pattern;
        text.replace(text.find("{}"), 2, core::plain(pass[key].get<double>()));
        std::cout << ", " << text;
    }
    std::cout << "\n";
    if (r.params.empty()) std::cout << "  (no optimised inputs analysed)\n";
    for (const auto& p : r.params) {
        // Stored values are printed whole, never cut to a few significant digits: the
        // trader copies them into the next test.
        std::cout << "  " << p.name << " = " << core::plain(p.recommended) << "  (range "
                  << core::plain(p.low) << " to " << core::plain(p.high) << ", impact "
                  << core::fixed(p.impact, 1) << "% " << p.impact_label;
        if (!p.at_edge.empty()) std::cout << ", at tested " << p.at_edge;
        std::cout << ")\n";
    }
    std::cout << "\nWarnings:\n";
    for (const auto& w : r.warnings) std::cout << "  - " << w << "\n";
}

std::string days_text(double days) {
    return std::isnan(days) ? "no pass" : core::fixed(days, 0) + " days";
}

void print_challenge(const evaluate::Analysis& a) {
    std::cout << "\nChallenge odds for the recommended pass";
    if (!a.sims) {
        std::cout << ": not simulated, the strategy uses mechanics prop firms prohibit.\n";
        return;
    }
    const auto& first = a.sims->front();
    std::cout << " (risk " << core::general(first.risk_pct) << " % per trade"
              << (a.result.calibrated_risk ? ", calibrated to the backtest drawdown" : "")
              << "; win rate " << core::fixed(first.win_rate_pct, 1) << " %, "
              << core::fixed(first.trades_per_day, 2) << " trades a day):\n";
    for (const auto& c : *a.sims) {
        std::cout << "  " << c.label << ": " << core::fixed(c.overall_pass_pct, 1)
                  << " % pass both phases (phase 1 " << core::fixed(c.p1.pass_pct, 1)
                  << " %, phase 2 " << core::fixed(c.p2.pass_pct, 1) << " %), median "
                  << days_text(c.median_days_overall);
        if (c.dominant_breach != "—") std::cout << "; breaches mostly " << c.dominant_breach;
        std::cout << "\n";
    }
    if (!first.note.empty()) std::cout << "  " << first.note << "\n";
    if (a.sims_1pct) {
        std::cout << "  At a flat 1 % risk:";
        const char* sep = " ";
        for (const auto& c : *a.sims_1pct) {
            std::cout << sep << c.label << " " << core::fixed(c.overall_pass_pct, 1) << " %";
            sep = ", ";
        }
        std::cout << "\n";
    }
}

void print_oos(const core::Json& oos) {
    if (oos.contains("error")) {
        std::cout << "\nOut-of-sample: " << oos["error"].get<std::string>() << "\n";
        if (oos.contains("reason")) std::cout << "  Why: " << oos["reason"].get<std::string>() << "\n";
        return;
    }
    std::cout << "\nOut-of-sample (" << oos["oos_source"].get<std::string>()
              << "): " << oos["headline"].get<std::string>() << "\n";
    if (!oos["wfe"].is_null())
        std::cout << "  Walk-forward efficiency " << oos["wfe"].dump() << " % ("
                  << oos["wfe_basis"].get<std::string>() << ")\n";
    const long long rows = oos["n_rows"].get<long long>();
    const std::string shape = oos.value("oos_shape", "");
    const bool trades = shape == oos::SHAPE_TRADE_LIST;
    std::cout << "  Read as a " << shape << ", from " << core::integer(rows)
              << (trades ? (rows == 1 ? " trade" : " trades") : (rows == 1 ? " row" : " rows"))
              << (oos["matched_point"].get<bool>() ? " at the recommended inputs" : "") << "\n";
    const core::Json sources = oos.value("oos_sources", core::Json::object());
    for (const auto& [key, source] : sources.items())
        std::cout << "    " << key << ": " << source.get<std::string>() << "\n";
    if (oos["dd_flag"].get<bool>())
        std::cout << "  The out-of-sample drawdown is more than 1.5 times the in-sample one.\n";
}

// Writes the PDF report of the analysis; a folder as the path takes "{report_id}.pdf".
std::string write_report(const evaluate::Analysis& a, const std::string& path,
                         const evaluate::Progress& progress) {
    evaluate::report_stage(progress, evaluate::Stage::pdf);
    std::error_code ec;
    std::string target = path;
    if (std::filesystem::is_directory(path, ec))
        target = (std::filesystem::path(path) / (a.result.report_id + ".pdf")).string();
    report::ReportExtras extras;
    extras.sims = a.sims;
    extras.sims_1pct = a.sims_1pct;
    extras.oos = a.oos;
    return report::build_report(a.result, target, extras);
}

}  // namespace

int run_analyze(const Args& args) {
    std::string error;
    auto parsed = parse(args, error);
    if (!parsed) {
        if (!error.empty()) std::fprintf(stderr, "halvenor analyze: %s\n", error.c_str());
        std::fputs(USAGE, stderr);
        return 2;
    }
    auto bytes = read_file(parsed->path, error);
    if (!bytes) {
        std::fprintf(stderr, "halvenor analyze: cannot open %s: %s\n", parsed->path.c_str(),
                     error.c_str());
        return 2;
    }
    std::optional<core::Window> window;
    if (!parsed->window_start.empty() || !parsed->window_end.empty())
        window = core::Window{parsed->window_start, parsed->window_end, ""};
    // The readers choose by the file name's ending, as for an upload.
    std::string name = std::filesystem::path(parsed->path).filename().string();

    std::optional<std::string> oos_bytes;
    if (!parsed->oos_path.empty()) {
        oos_bytes = read_file(parsed->oos_path, error);
        if (!oos_bytes) {
            std::fprintf(stderr, "halvenor analyze: cannot open %s: %s\n",
                         parsed->oos_path.c_str(), error.c_str());
            return 2;
        }
    }
    evaluate::AnalysisRequest request{.bytes = *bytes,
                                      .filename = name,
                                      .mapping = parsed->mapping,
                                      .firm = parsed->firm,
                                      .window = window,
                                      .progress = terminal_stages()};
    if (oos_bytes)
        request.oos = evaluate::OosUpload{
            *oos_bytes, std::filesystem::path(parsed->oos_path).filename().string()};

    evaluate::Analysis analysis;
    try {
        analysis = evaluate::analyze(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Analysis failed: %s\n", e.what());
        return 1;
    }
    const core::EvalResult& result = analysis.result;
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", result.error.value_or("").c_str());
        return 2;
    }
    if (analysis.oos && analysis.oos->contains("error"))
        std::fprintf(stderr, "halvenor analyze: could not read the out-of-sample file %s: %s\n",
                     parsed->oos_path.c_str(), analysis.oos->value("reason", "").c_str());
    std::optional<std::string> pdf;
    bool pdf_failed = false;
    if (!parsed->pdf_path.empty()) {
        try {
            pdf = write_report(analysis, parsed->pdf_path, request.progress);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "PDF build failed: %s\n", e.what());
            pdf_failed = true;
        }
    }
    if (parsed->json) {
        core::Json out = evaluate::public_dict(analysis);
        out["pdf"] = core::optional_json(pdf);  // null without --pdf
        std::cout << out.dump(2, ' ', false, core::Json::error_handler_t::replace) << "\n";
    } else {
        print_summary(result);
        print_challenge(analysis);
        if (analysis.oos) print_oos(*analysis.oos);
        if (pdf) std::cout << "\nPDF report: " << *pdf << "\n";
    }
    return pdf_failed ? 1 : 0;
}

}  // namespace hv::cli
