// `halvenor analyze FILE [options]`: the whole analysis of an export, with the automatic
// column plan or the mapping given: the verdict, the prop-firm challenge odds of the
// recommended pass and, with --oos, the comparison with a later out-of-sample export; printed
// as JSON or as a short summary. With --pdf the PDF report of the same analysis is written too
// and its path printed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/pdf_target.hpp"
#include "cli/read_file.hpp"
#include "cli/stage_printer.hpp"
#include "cli/terminal_text.hpp"
#include "core/column_plan.hpp"
#include "core/format.hpp"
#include "core/freed_memory.hpp"
#include "core/records.hpp"
#include "core/table.hpp"
#include "core/window.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/evaluate.hpp"
#include "evaluate/write_report.hpp"
#include "ingest/readers.hpp"
#include "oos/extract.hpp"
#include "oos/walk_forward.hpp"
#include "report/walk_forward_text.hpp"

namespace hv::cli {

namespace {

// Holds the parsed command line: add_analyze binds each option to a field and run reads them once
// parsing is done. An empty string means that the option was not given, which is how window_of,
// mapping_of, read_inputs and run decide what to skip.
struct AnalyzeOptions {
    std::string path;
    std::string firm = "ftmo";
    std::string window_start, window_end;
    std::vector<std::string> metrics;  // KEY=COLUMN, in the order given
    std::vector<std::string> params;
    std::string oos_path;
    std::string rank_metric;  // compare joined exports by this metric instead of the composite
    std::string pdf_path;
    bool force = false;
    bool json = false;
    // The same limit is handed to read_file for FILE and for the --oos file, each on its own, not
    // for the two together.
    std::uint64_t max_bytes = 0;
};

// The validator, the help texts and the check of --rank-metric all take their keys from here, so
// they cannot drift apart.
std::vector<std::string> metric_keys() {
    return {core::CANONICAL_METRICS.begin(), core::CANONICAL_METRICS.end()};
}

// KEY=COLUMN with one of the metric keys; an empty COLUMN leaves the metric unmapped.
CLI::Validator metric_check() {
    // CLI11 takes an empty returned string as acceptance and any other text as the error message
    // to show.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The first '=' splits the text, as in mapping_of, so a column name may hold one
            // itself: 'profit_factor=PF=net' has the key 'profit_factor' and the column 'PF=net'.
            // The two places must keep the same rule.
            const auto eq = text.find('=');
            if (eq == std::string::npos)
                return "takes KEY=COLUMN (such as 'profit_factor=Profit Factor'), got '" + text +
                       "'";
            const std::string key = text.substr(0, eq);
            for (const auto& k : metric_keys())
                if (key == k) return {};
            return "unknown metric key '" + key + "'; the keys are " + listing(metric_keys());
        },
        "");
}

// Without a mapping the analysis detects the columns. One --param alone is enough to give a
// mapping, which then has no metrics at all.
std::optional<evaluate::Mapping> mapping_of(const AnalyzeOptions& o) {
    if (o.metrics.empty() && o.params.empty()) return std::nullopt;
    evaluate::Mapping m;
    for (const auto& text : o.metrics) {
        const auto eq = text.find('=');
        // The '=' is there because metric_check refused any text without one during parsing.
        // 'drawdown=' gives the key 'drawdown' with an empty column, and a key given twice is kept
        // twice, in order.
        m.metrics.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    m.params = o.params;
    return m;
}

// The window options given, checked together: an end before the start is refused.
std::optional<core::Window> window_of(const AnalyzeOptions& o) {
    // One date is enough for a window; the bound not given stays an empty string in it.
    if (o.window_start.empty() && o.window_end.empty()) return std::nullopt;
    // iso_day is dereferenced without a test, so both strings must already have passed the date
    // check on their options. Equal dates are accepted as a window, while 2024-05-02 to 2024-05-01
    // is refused.
    if (!o.window_start.empty() && !o.window_end.empty() &&
        *core::iso_day(o.window_end) < *core::iso_day(o.window_start))
        throw CLI::ValidationError("--window-end", "the window ends (" + o.window_end +
                                                       ") before it starts (" + o.window_start +
                                                       "); give the dates as YYYY-MM-DD with "
                                                       "the start first");
    return core::Window{o.window_start, o.window_end, ""};
}

// The --metric columns that the export does not hold, read again only when the analysis
// did not use one of them, so that a mistyped column name is named instead of dropped.
std::optional<std::string> missing_metric_columns(const evaluate::Mapping& mapping,
                                                  const core::EvalResult& result,
                                                  std::string_view bytes,
                                                  const std::string& name) {
    // The lookup goes by metric key, not by column name, because metrics_found lists keys.
    const auto used = [&](const std::string& key) {
        return std::find(result.metrics_found.begin(), result.metrics_found.end(), key) !=
               result.metrics_found.end();
    };
    // An entry with an empty column does not count as unused, since the user left that metric
    // unmapped on purpose. When every named column was used, the file is not parsed a second time.
    const bool any_unused = std::any_of(mapping.metrics.begin(), mapping.metrics.end(),
                                        [&](const auto& m) { return !m.second.empty() && !used(m.first); });
    if (!any_unused) return std::nullopt;
    core::ExportTable table;
    try {
        // This needs the export's bytes to be still in memory, which is why run releases them
        // early only when there is no mapping.
        table = ingest::_read_any(bytes, name);
    } catch (const std::exception&) {
        return std::nullopt;  // the analysis has already said why the file cannot be read
    }
    const core::ColumnIndex index(table.names);
    for (const auto& [key, column] : mapping.metrics) {
        // Only the first column that is missing gets named. A column that exists but was not used
        // is passed over, because its name was not mistyped.
        if (column.empty() || index.find(column)) continue;
        return "--metric " + key + "=" + column + ": the file has no column '" + column +
               "'. Its columns are " + listing(table.names) + ".";
    }
    // Every column named does exist, so the metric went unused for some other reason, and run
    // carries on with the result as it is.
    return std::nullopt;
}

// Call this only for a result that is ok: it reads pass_id and composite from rec_pass without
// asking whether they are there.
void print_summary(const core::EvalResult& r) {
    std::cout << "Reliability score: " << core::fixed(r.quality_score, 1) << "/100 ("
              << r.quality_band << ")\n";
    std::cout << "Overfitting risk:  " << core::fixed(r.overfit_score, 1) << "/100 ("
              << r.overfit_band << ")";
    if (!r.overfit_driver.empty()) std::cout << ", main risk: " << terminal_text(r.overfit_driver);
    std::cout << "\n";
    std::cout << core::integer(r.n_passes) << " passes, " << core::integer(r.n_distinct)
              << " distinct results, " << r.k << " profiles; firm: " << terminal_text(r.firm_label)
              << "\n\n";

    const core::Json& pass = r.rec_pass;
    std::cout << "Recommended pass #" << pass["pass_id"].get<long long>() << " (composite "
              << core::fixed(pass["composite"].get<double>(), 1) << ")";
    struct Shown {
        const char* field;   // in rec_pass
        const char* metric;  // in metrics_found
        const char* pattern;
    };
    // The metrics are printed in this order, and the absent ones are listed in the same order
    // below them.
    static const Shown shown[] = {{"pf", "profit_factor", "PF {}"},
                                  {"dd", "drawdown", "drawdown {}%"},
                                  {"trades", "trades", "{} trades"},
                                  {"profit", "net_profit", "net profit {}"},
                                  {"rf", "recovery_factor", "RF {}"},
                                  {"sharpe", "sharpe", "Sharpe {}"}};
    std::string absent;
    for (const auto& s : shown) {
        // A metric the export does not hold reads as absent, never as its stand-in value.
        std::string value = pass.contains(s.field) ? core::plain(pass[s.field].get<double>()) : "—";
        if (!evaluate::has_metric(r, s.metric))
            absent += std::string(absent.empty() ? "" : ", ") + std::string(core::metric_label(s.metric));
        std::string text = s.pattern;
        // With a value of 12.5, "drawdown {}%" becomes "drawdown 12.5%". Each pattern must contain
        // "{}": without it find returns npos and replace throws std::out_of_range.
        text.replace(text.find("{}"), 2, value);
        if (value == "—" && text.back() == '%') text.pop_back();  // "drawdown —", not "—%"
        std::cout << ", " << text;
    }
    std::cout << "\n";
    if (!absent.empty()) std::cout << "  (— not in the export: " << absent << ")\n";
    if (r.params.empty()) std::cout << "  (no optimised inputs analysed)\n";
    for (const auto& p : r.params) {
        // Stored values are printed whole, never cut to a few significant digits: the
        // trader copies them into the next test.
        std::cout << "  " << terminal_text(p.name, false) << " = " << core::plain(p.recommended) << "  (range "
                  << core::plain(p.low) << " to " << core::plain(p.high) << ", impact "
                  << core::fixed(p.impact, 1) << "% " << p.impact_label;
        // The parenthesis opened before the range stays open until both optional parts, the edge
        // and the note, have had their turn.
        if (!p.at_edge.empty()) std::cout << ", at tested " << terminal_text(p.at_edge);
        if (!p.note.empty()) std::cout << "; " << p.note;
        std::cout << ")\n";
    }
    // The heading is printed even when there are no warnings; the list under it is then empty.
    std::cout << "\nWarnings:\n";
    for (const auto& w : r.warnings) std::cout << "  - " << terminal_text(w) << "\n";
}

// NaN stands for a median that does not exist, so it has to be caught before the number is
// formatted.
std::string days_text(double days) {
    return std::isnan(days) ? "no pass" : core::fixed(days, 0) + " days";
}

void print_challenge(const evaluate::Analysis& a) {
    // This leaves the line unfinished. Each branch below completes the sentence and ends the line,
    // so a new early return has to do the same.
    std::cout << "\nChallenge odds for the recommended pass";
    if (!a.sims) {
        std::cout << ": not simulated, the strategy uses mechanics prop firms prohibit.\n";
        return;
    }
    // Each trade's payoff comes from the profit factor: odds run on its stand-in are not shown.
    if (!evaluate::has_metric(a.result, "profit_factor")) {
        std::cout << ": not measured, the export has no profit-factor column.\n";
        return;
    }
    // The list must hold at least one scenario. Risk, win rate and trades a day are taken from the
    // first one and printed once, as the heading for all of them.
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
        // A dash is the marker for having no dominant breach, so the remark is left out then.
        if (c.dominant_breach != "—") std::cout << "; breaches mostly " << c.dominant_breach;
        std::cout << "\n";
    }
    if (!first.note.empty()) std::cout << "  " << terminal_text(first.note) << "\n";
    if (a.sims_1pct) {
        std::cout << "  At a flat 1 % risk:";
        // The separator starts as a space and becomes a comma after the first scenario, which
        // gives a single line with no comma at either end.
        const char* sep = " ";
        for (const auto& c : *a.sims_1pct) {
            std::cout << sep << c.label << " " << core::fixed(c.overall_pass_pct, 1) << " %";
            sep = ", ";
        }
        std::cout << "\n";
    }
}

// The object comes in two forms: one with "error" and perhaps "reason", or the full comparison.
// The fields read with [] further down exist only in the second form, so the error test has to
// come first.
void print_oos(const core::Json& oos) {
    if (oos.contains("error")) {
        std::cout << "\nOut-of-sample: " << terminal_text(oos["error"].get<std::string>()) << "\n";
        if (oos.contains("reason"))
            std::cout << "  Why: " << terminal_text(oos["reason"].get<std::string>()) << "\n";
        return;
    }
    std::cout << "\nOut-of-sample (" << terminal_text(oos["oos_source"].get<std::string>(), false)
              << "): " << terminal_text(oos["headline"].get<std::string>()) << "\n";
    // A null efficiency means that there is no figure to show, and the line is dropped. Otherwise
    // dump prints the number just as it stands in the JSON output.
    if (!oos["wfe"].is_null())
        std::cout << "  Walk-forward efficiency " << oos["wfe"].dump() << " % ("
                  << oos["wfe_basis"].get<std::string>() << ")\n";
    const long long rows = oos["n_rows"].get<long long>();
    const std::string shape = oos.value("oos_shape", "");
    // The shape decides the noun and the count its ending: a trade list with 1 entry reads "from 1
    // trade", any other shape with 240 reads "from 240 rows".
    const bool trades = shape == oos::SHAPE_TRADE_LIST;
    std::cout << "  Read as a " << shape << ", from " << core::integer(rows)
              << (trades ? (rows == 1 ? " trade" : " trades") : (rows == 1 ? " row" : " rows"))
              << (oos["matched_point"].get<bool>() ? " at the recommended inputs" : "") << "\n";
    // The object is kept in a local because items() only refers to it; looping over the items of a
    // temporary would leave the loop with a dangling reference.
    const core::Json sources = oos.value("oos_sources", core::Json::object());
    for (const auto& [key, source] : sources.items())
        std::cout << "    " << key << ": " << terminal_text(source.get<std::string>(), false)
                  << "\n";
    if (oos["dd_flag"].get<bool>())
        std::cout << "  The out-of-sample drawdown is more than 1.5 times the in-sample one.\n";
}

// Where the report goes: a folder as the path takes "{report_id}.pdf".
std::string pdf_target(const std::string& path, const std::string& report_id) {
    // With the error_code overload, a path that cannot be examined counts as not being a folder
    // instead of throwing. A folder "out" and the id "R1" give "out/R1.pdf".
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return (std::filesystem::path(path) / (report_id + ".pdf")).string();
    return path;
}

// The verdict, its headline and the numbers, worded as the PDF and the result page word them.
void print_walk_forward(const oos::WalkForward& w) {
    std::cout << "\n" << report::WF_SECTION_TITLE << ": " << w.verdict << "\n  " << w.headline << "\n";
    for (const auto& [label, value] : report::walk_forward_lines(w))
        std::cout << "  " << label << ": " << value << "\n";
}

// Reads FILE and the --oos file, or prints why not.
bool read_inputs(const AnalyzeOptions& o, FileBytes& bytes, std::optional<FileBytes>& oos) {
    std::string error;
    // Both reads report into the same error string. A failed --oos read clears main as well, so
    // one branch below prints the message for either file.
    auto main = read_file(o.path, o.max_bytes, error);
    if (main && !o.oos_path.empty()) {
        oos = read_file(o.oos_path, o.max_bytes, error);
        if (!oos) main.reset();
    }
    if (!main) {
        std::cerr << "halvenor analyze: " << terminal_text(error) << "\n";
        return false;
    }
    bytes = std::move(*main);
    return true;
}

// Exit code 2 stands for options or input that cannot be used, 1 for an analysis or a PDF that
// failed on the way. Messages go to stderr, which keeps stdout free for the JSON.
int refuse(const std::string& message) {
    std::cerr << "halvenor analyze: " << terminal_text(message) << "\n";
    return 2;
}

// The order matters: window and PDF path are checked before any file is read, so a wrong option
// costs no analysis. Then come the analysis, the PDF and last the printing, because the output
// includes the path of the PDF.
int run(const AnalyzeOptions& o) {
    // Called before the first large allocation, so that the setting covers the file buffers as
    // well as the analysis.
    core::keep_freed_memory();
    const std::optional<core::Window> window = window_of(o);
    std::vector<std::string> inputs = {o.path};
    if (!o.oos_path.empty()) inputs.push_back(o.oos_path);
    std::error_code ec;
    // A folder is passed over here, since the file name in it depends on the report id, which is
    // known only after the analysis. The check further down covers that case.
    if (!o.pdf_path.empty() && !std::filesystem::is_directory(o.pdf_path, ec))
        if (auto refusal = pdf_refusal(o.pdf_path, inputs, o.force)) return refuse(*refusal);

    FileBytes bytes;
    std::optional<FileBytes> oos_bytes;
    if (!read_inputs(o, bytes, oos_bytes)) return 2;
    // The readers choose by the file name's ending, as for an upload.
    const std::string name = std::filesystem::path(o.path).filename().string();
    const std::optional<evaluate::Mapping> mapping = mapping_of(o);
    evaluate::AnalysisRequest request{.bytes = bytes,
                                      .filename = name,
                                      .mapping = mapping,
                                      .firm = o.firm,
                                      .window = window,
                                      .progress = terminal_stages()};
    // When the option is not given, the request keeps its own default for the ranking metric.
    if (!o.rank_metric.empty()) request.walk_forward_metric = o.rank_metric;
    // Once read into its table the export's memory serves the later stages; a mapping keeps
    // it, to name a column it gives that the export does not hold.
    if (!mapping) request.bytes_read = [&bytes] { bytes = FileBytes{}; };
    if (oos_bytes)
        request.oos = evaluate::OosUpload{
            *oos_bytes, std::filesystem::path(o.oos_path).filename().string()};

    evaluate::Analysis analysis;
    try {
        // The handler for std::exception has to stay last: it would also catch bad_alloc and turn
        // a refusal with exit code 2 into a failure with 1.
        analysis = evaluate::analyze(request);
    } catch (const evaluate::ExportProblem& e) {
        return refuse(e.what());
    } catch (const std::bad_alloc&) {
        return refuse("The file is too large to analyse in memory.");
    } catch (const std::exception& e) {
        std::cerr << "Analysis failed: " << terminal_text(e.what()) << "\n";
        return 1;
    }
    const core::EvalResult& result = analysis.result;
    // This comes before the test of result.ok, so that a mistyped column is named as the cause
    // even when the analysis could not give a result without it.
    if (mapping)
        if (auto missing = missing_metric_columns(*mapping, result, bytes, name))
            return refuse(*missing);
    if (!result.ok) {
        std::cerr << terminal_text(result.error.value_or("")) << "\n";
        return 2;
    }
    // An unreadable --oos file does not end the run or change the exit code; the analysis of the
    // main export is still printed.
    if (analysis.oos && analysis.oos->contains("error"))
        std::cerr << "halvenor analyze: could not read the out-of-sample file "
                  << terminal_text(o.oos_path + ": " + analysis.oos->value("reason", "")) << "\n";
    std::optional<std::string> pdf;
    // Remembered instead of returning at once, so that a failed PDF does not cost the user the
    // finished analysis. Only the exit code tells of it at the end.
    bool pdf_failed = false;
    if (!o.pdf_path.empty()) {
        const std::string target = pdf_target(o.pdf_path, result.report_id);
        // For a folder this is the first check of the name. For a file path it is the second,
        // which catches a change on disk while the analysis was running.
        if (auto refusal = pdf_refusal(target, inputs, o.force)) return refuse(*refusal);
        try {
            // A folder takes "{report id}.pdf" under an id no report there has yet.
            pdf = std::filesystem::is_directory(o.pdf_path, ec)
                      ? evaluate::write_report_into(analysis, o.pdf_path, request.progress)
                      : evaluate::write_report(analysis, target, request.progress);
        } catch (const std::exception& e) {
            std::cerr << "PDF build failed: " << terminal_text(e.what()) << "\n";
            // The path stays unset, so the JSON shows "pdf" as null and the summary leaves out its
            // last line.
            pdf_failed = true;
        }
    }
    if (o.json) {
        core::Json out = evaluate::public_dict(analysis);
        out["pdf"] = core::optional_json(pdf);  // null without --pdf
        // The ranking measurement, when there is one, stays the last key.
        if (out.contains("walk_forward")) {
            // Adding "pdf" above put it behind "walk_forward". The value is moved out, its key
            // erased and then added anew, because assigning to an existing key would leave it in
            // its old place.
            core::Json wf = std::move(out["walk_forward"]);
            out.erase("walk_forward");
            out["walk_forward"] = std::move(wf);
        }
        // Text that is not valid UTF-8, such as a column name in an older encoding, is printed
        // with replacement characters; the default handler would throw here.
        std::cout << out.dump(2, ' ', false, core::Json::error_handler_t::replace) << "\n";
    } else {
        print_summary(result);
        print_challenge(analysis);
        // These sections appear only when the analysis produced them, whereas the summary and the
        // challenge odds always print something.
        if (analysis.oos) print_oos(*analysis.oos);
        if (analysis.walk_forward) print_walk_forward(*analysis.walk_forward);
        if (pdf) std::cout << "\nPDF report: " << terminal_text(*pdf, false) << "\n";
    }
    return pdf_failed ? 1 : 0;
}

}  // namespace

Subcommand add_analyze(CLI::App& root) {
    CLI::App* app = root.add_subcommand(
        "analyze",
        "evaluate an export: reliability score, profiles, recommended pass, challenge odds; "
        "optionally the out-of-sample comparison and the PDF report");
    // The options are bound to these fields by reference and filled during parsing, after this
    // function has returned. The returned lambda shares ownership, which keeps them alive until
    // run has used them.
    auto o = std::make_shared<AnalyzeOptions>();
    app->add_option("FILE", o->path, "the exported optimisation results")
        ->required()
        ->type_name("");
    add_firm(*app, o->firm);
    // Each date is checked on its own here; their order can be judged only once both are known,
    // which window_of does.
    app->add_option("--window-start", o->window_start,
                    "first day of the test window (default: from the export)")
        ->check(date_check())
        ->type_name("YYYY-MM-DD");
    app->add_option("--window-end", o->window_end,
                    "last day of the test window (default: from the export)")
        ->check(date_check())
        ->type_name("YYYY-MM-DD");
    // Without allow_extra_args(false) a vector option would go on taking values, and in "--metric
    // drawdown=DD export.csv" the file name would be read as a second mapping.
    app->add_option("--metric", o->metrics,
                    "map a metric (" + listing(metric_keys()) +
                        ") to a column; repeat for each. With --metric or --param only the "
                        "given mapping is used, otherwise the columns are detected")
        ->check(metric_check())
        ->type_name("KEY=COLUMN")
        ->allow_extra_args(false);
    // The name cannot be checked at this point, because the columns are known only once the export
    // has been read.
    app->add_option("--param", o->params, "an input column to analyse; repeat for each")
        ->type_name("NAME")
        ->allow_extra_args(false);
    app->add_option("--oos", o->oos_path,
                    "compare with the results of a later, unseen period from this file")
        ->type_name("FILE");
    app->add_option("--rank-metric", o->rank_metric,
                    "when --oos is a second run of the same grid, compare the passes' ranks by "
                    "this metric instead of the composite: " + listing(metric_keys()))
        ->check(key_check(metric_keys(), "metric"))
        ->type_name("KEY");
    app->add_option("--pdf", o->pdf_path,
                    "write the PDF report to PATH (a folder gets {report id}.pdf)")
        ->type_name("PATH");
    app->add_flag("--force", o->force, "let --pdf replace an existing file that is not a PDF");
    app->add_flag("--json", o->json, "print the whole result as one JSON object");
    add_max_bytes(*app, o->max_bytes);
    return {app, [o] { return run(*o); }};
}

}  // namespace hv::cli
