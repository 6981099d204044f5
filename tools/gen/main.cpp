// gen_export: writes a synthetic optimisation export.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "gen/generator.hpp"

namespace {

// Turns command-line options into a GenOptions, has the library write one export, and reports the
// outcome through the exit code. main parses everything first, then settles the format, then
// writes, so a bad option or format name is rejected before any output is opened. Usage text,
// errors and the --truth listing all go to standard error, which leaves standard output free for
// the export when the path is "-". Exit codes are 0 for success or help, 1 for a failed write and
// 2 for a command line that can't be used.
void usage() {
    std::fputs(
        "usage: gen_export [options] --out PATH\n"
        "  --passes N            number of passes (default 1000)\n"
        "  --seed S              random seed (default 1)\n"
        "  --format F            csv, tsv, xml, html, xlsx, mt4-html or mt4-text (default: from\n"
        "                        the --out ending, else csv)\n"
        "  --inputs K            optimised inputs, 1..40 (default 5)\n"
        "  --dead D              how many of them have no effect (default 1)\n"
        "  --constant C          extra inputs that never change (default 0)\n"
        "  --distinct N          exactly N distinct results\n"
        "  --revisit R           share of exact revisits of earlier passes (default 0.10)\n"
        "  --dead-copy R         share of copies differing only in dead inputs (default 0.10)\n"
        "  --win-rate            add a Win Rate column in percent\n"
        "  --win-rate-fraction   add a Win Rate column as a fraction 0..1\n"
        "  --drop NAME           leave a column out (repeatable)\n"
        "  --strategy NAME --symbol SYM --timeframe TF --start YYYY.MM.DD --end YYYY.MM.DD\n"
        "                        the title metadata (default MyEA XAUUSD,H1 "
        "2025.01.02-2025.12.31)\n"
        "  --no-title            write no title\n"
        "  --ss-index            SpreadsheetML: skip zero Custom cells and use ss:Index\n"
        "  --inline-strings      XLSX: header names as inline strings\n"
        "  --out PATH            output file, or - for standard output\n"
        "  --truth               print the columns and the dead inputs to standard error\n",
        stderr);
}

// The size test must come first: with a path shorter than the suffix, the subtraction would wrap
// around. The comparison is case-sensitive.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    hv::gen::GenOptions o;
    std::string out, format_name;
    bool truth = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Hands out the argument after the current option and moves i onto it, so the loop's
            // own increment then steps past it. Whatever follows is taken as the value, even text
            // that starts with dashes. The reference a stays valid because args isn't resized
            // while parsing.
            auto value = [&]() -> const std::string& {
                if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
                return args[++i];
            };
            // The number conversions throw on text without a leading number or on values out of
            // range, and the catch below turns that into exit code 2. --win-rate-fraction also
            // sets win_rate, because the column is only added when that flag is on.
            if (a == "--passes")
                o.passes = std::stoull(value());
            else if (a == "--seed")
                o.seed = std::stoull(value());
            else if (a == "--format")
                format_name = value();
            else if (a == "--inputs")
                o.inputs = std::stoi(value());
            else if (a == "--dead")
                o.dead = std::stoi(value());
            else if (a == "--constant")
                o.constant = std::stoi(value());
            else if (a == "--distinct")
                o.distinct = std::stoull(value());
            else if (a == "--revisit")
                o.revisit = std::stod(value());
            else if (a == "--dead-copy")
                o.dead_copy = std::stod(value());
            else if (a == "--win-rate")
                o.win_rate = true;
            else if (a == "--win-rate-fraction")
                o.win_rate = o.win_rate_fraction = true;
            else if (a == "--drop")
                o.drop_columns.push_back(value());
            else if (a == "--strategy")
                o.strategy = value();
            else if (a == "--symbol")
                o.symbol = value();
            else if (a == "--timeframe")
                o.timeframe = value();
            else if (a == "--start")
                o.start = value();
            else if (a == "--end")
                o.end = value();
            else if (a == "--no-title")
                o.title = false;
            else if (a == "--ss-index")
                o.ss_index = true;
            else if (a == "--inline-strings")
                o.xlsx_inline_strings = true;
            else if (a == "--out")
                out = value();
            else if (a == "--truth")
                truth = true;
            else if (a == "-h" || a == "--help") {
                usage();
                return 0;
            } else
                throw std::invalid_argument("unknown option " + a);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_export: %s\n\n", e.what());
        usage();
        return 2;
    }
    if (out.empty()) {
        usage();
        return 2;
    }
    // An explicit --format wins over the path's ending. With neither, including output to "-", the
    // name stays csv. No ending selects the MetaTrader 4 formats, so those must be named.
    if (format_name.empty()) {
        format_name = "csv";
        for (const char* f : {"csv", "tsv", "xml", "html", "htm", "xlsx"})
            if (ends_with(out, std::string(".") + f)) format_name = f;
    }
    auto format = hv::gen::parse_format(format_name);
    if (!format) {
        std::fprintf(stderr, "gen_export: unknown format %s\n", format_name.c_str());
        return 2;
    }
    try {
        if (out == "-")
            hv::gen::write_export(o, *format, std::cout);
        else
            hv::gen::write_export_file(o, *format, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_export: %s\n", e.what());
        return 1;
    }
    // describe depends only on the options, so calling it again gives the same columns and dead
    // inputs as the export just written. It runs after the write, so a failed export prints no
    // listing.
    if (truth) {
        hv::gen::Truth t = hv::gen::describe(o);
        std::string cols, dead;
        for (const auto& c : t.columns) cols += (cols.empty() ? "" : ", ") + c;
        for (const auto& d : t.dead_inputs()) dead += (dead.empty() ? "" : ", ") + d;
        std::fprintf(stderr, "columns: %s\ndead inputs: %s\n", cols.c_str(), dead.c_str());
    }
    return 0;
}
