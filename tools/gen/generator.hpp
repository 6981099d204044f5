// Synthetic optimisation exports for tests and benchmarks.
//
// A seeded simulated strategy: a handful of named inputs (integer periods and distances, real
// lot sizes and multipliers), some of them dead (they change no metric at all). Each pass's
// metrics come from a smooth landscape over the live inputs plus noise that is a fixed function
// of the live input values, so two passes with the same live values always report identical
// metrics. Passes are produced the way a genetic optimiser visits a grid: mutations of good
// earlier passes, fresh random points, exact revisits of earlier combinations and copies that
// differ only in dead inputs. The export is written as CSV, TSV, SpreadsheetML, an HTML table or
// an XLSX workbook, pass by pass, so a million passes need no more memory than a few.
//
// Everything is a pure function of the options: one seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::gen {

// mt4_html and mt4_text are the MetaTrader 4 report: its own seven result columns (Pass,
// Profit, Total trades, Profit factor, Expected Payoff, Drawdown $, Drawdown %) and the inputs
// as name=value pairs, whatever `drop_columns` and `win_rate` say.
enum class Format { csv, tsv, xml, html, xlsx, mt4_html, mt4_text };

// "csv", "tsv", "xml", "html", "xlsx", "mt4-html", "mt4-text" (also "spreadsheetml" for xml);
// nullopt otherwise.
std::optional<Format> parse_format(std::string_view name);
// The file ending for a format, with the dot: ".csv", ".tsv", ".xml", ".html", ".xlsx",
// ".htm" (mt4_html), ".txt" (mt4_text).
std::string_view extension(Format format);

struct GenOptions {
    std::uint64_t seed = 1;
    std::size_t passes = 1000;
    int inputs = 5;    // optimised inputs, 1..40 (3..10 is typical)
    int dead = 1;      // how many of them are dead; clamped to inputs - 1
    int constant = 0;  // extra inputs that hold one value in every pass (not optimised)

    // Share of passes that repeat an earlier input combination exactly, and share that copy an
    // earlier combination's live inputs with fresh dead inputs (identical metrics either way).
    double revisit = 0.10;
    double dead_copy = 0.10;

    // When > 0, the live inputs are drawn from exactly this many combinations, so the export
    // holds exactly this many distinct results once passes >= distinct (the first `distinct`
    // passes visit each of them once). Clamped to the size of the live grid.
    std::size_t distinct = 0;

    // Optional "Win Rate" column after "Trades", in percent or as a fraction 0..1.
    bool win_rate = false;
    bool win_rate_fraction = false;

    // Columns left out of the file by name (e.g. "Sharpe Ratio"). Beware that without "Profit"
    // an input such as TakeProfit is the first profit-like column.
    std::vector<std::string> drop_columns;

    // Metadata written as the SpreadsheetML <Title> and the HTML <title>:
    // "{strategy} {symbol},{timeframe} {start}-{end}".
    std::string strategy = "MyEA";
    std::string symbol = "XAUUSD";
    std::string timeframe = "H1";
    std::string start = "2025.01.02";
    std::string end = "2025.12.31";
    bool title = true;

    // SpreadsheetML: skip the Custom cell when it is 0 and give the next cell an ss:Index.
    bool ss_index = false;
    // XLSX: header names as inline strings instead of a shared-strings part.
    bool xlsx_inline_strings = false;
};

struct InputSpec {
    std::string name;
    bool integer = true;
    double lo = 0, hi = 0, step = 1;  // grid lo, lo+step, ..., hi
    int decimals = 0;                 // decimals the values are written with
    bool dead = false;                // no effect on any metric
    bool constant = false;            // one value in every pass (lo)
};

// What a test may check an export against.
struct Truth {
    std::vector<InputSpec> inputs;     // in column order
    std::vector<std::string> columns;  // every column written, in file order
    std::string title;                 // the metadata title text (written only when title is on)
    std::vector<std::string> dead_inputs() const;      // dead optimised inputs
    std::vector<std::string> live_inputs() const;      // inputs that drive the metrics
    std::vector<std::string> constant_inputs() const;  // inputs never varied
};

// One pass, with every metric already rounded to the decimals it is written with.
struct Pass {
    std::uint64_t pass = 0;
    double result = 0, profit = 0, expected_payoff = 0, profit_factor = 0, recovery_factor = 0,
           sharpe = 0, custom = 0, equity_dd = 0, trades = 0, win_rate = 0;  // win_rate in %
    std::vector<double> inputs;  // one per Truth::inputs entry
};

Truth describe(const GenOptions& options);

// Produces the passes one at a time; memory stays bounded whatever the pass count.
class PassGenerator {
  public:
    explicit PassGenerator(const GenOptions& options);
    ~PassGenerator();
    PassGenerator(const PassGenerator&) = delete;
    PassGenerator& operator=(const PassGenerator&) = delete;

    const Truth& truth() const;
    // Fills `out` with the next pass; false once all passes were produced.
    bool next(Pass& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole export in memory (any format; for tests and small files).
std::string make_export(const GenOptions& options, Format format);
// Streams the export to `out`; an XLSX workbook is assembled in a temporary file first.
void write_export(const GenOptions& options, Format format, std::ostream& out);
// Streams the export to a file; throws std::runtime_error when it cannot be written.
void write_export_file(const GenOptions& options, Format format, const std::string& path);

}  // namespace hv::gen
