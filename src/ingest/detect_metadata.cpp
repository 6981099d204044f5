/*
 * Takes the expert, symbol, timeframe, tested period, model and deposit from the first 16000 bytes
 * of an export and leaves blank what it does not find. detect_metadata decodes that head and picks
 * a route: SpreadsheetML properties are read element by element, while other content is first
 * turned into lines by html_lines or text_lines and handed to from_title_block. That step cuts
 * lines into tab fields, so HTML rows and plain text share one label reader. window_or_period then
 * lets the stated period stand in when no window was detected.
 */
#include "ingest/detect_metadata.hpp"

#include <array>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "ingest/detect_window.hpp"
#include "ingest/text_decode.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::size_t kHeadBytes = 16000;
constexpr std::size_t kTitleBlockLines = 60;  // the title block lies above the results

// The result is a view into the caller's text and must not outlive it; white space alone gives an
// empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with_lower(std::string_view s, std::string_view lower_word) {
    return s.size() >= lower_word.size() && equals_ignoring_case(s.substr(0, lower_word.size()), lower_word);
}

// The MetaTrader 5 title "EXPERT SYMBOL,TIMEFRAME START-END" and <Deposit>.
ExportMetadata from_document_properties(std::string_view head) {
    ExportMetadata m;
    std::string_view title;
    if (find_element_text(head, "title", title)) {
        title = trimmed(title);
        std::size_t at = title.size();
        // The offset of the first date marks where the names end; without a date range the whole
        // title is taken as names.
        if (!find_date_range(title, m.period_start, m.period_end, &at)) at = title.size();
        std::string_view before = trimmed(title.substr(0, at));
        // The last word is the symbol and timeframe only if a comma has text on both sides. "MACD
        // Sample EURUSD,H1" splits at offset 11 into "MACD Sample" and "EURUSD,H1", giving symbol
        // EURUSD and timeframe H1; otherwise all of it stays the expert's name.
        const std::size_t space = before.find_last_of(" \t");
        std::string_view last = space == std::string_view::npos ? before : before.substr(space + 1);
        const std::size_t comma = last.find(',');
        if (comma != std::string_view::npos && comma > 0 && comma + 1 < last.size()) {
            m.symbol = std::string(last.substr(0, comma));
            m.timeframe = std::string(last.substr(comma + 1));
            before = space == std::string_view::npos ? std::string_view() : trimmed(before.substr(0, space));
        }
        m.expert = std::string(before);
    }
    std::string_view deposit;
    if (find_element_text(head, "deposit", deposit)) m.initial_deposit = std::string(trimmed(deposit));
    return m;
}

// The text of an HTML head as lines: rows, blocks and line breaks end a line, cells are
// separated by a tab, other tags vanish, script and style carry no text.
std::vector<std::string> html_lines(std::string_view html) {
    // Starts with one empty line so that lines.back() is valid before the first tag.
    std::vector<std::string> lines(1);
    static constexpr std::array<std::string_view, 9> kBreaks = {"tr", "div", "br", "p", "table",
                                                               "title", "h1", "h2", "h3"};
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c != '<') {
            if (c == '&') {
                // Other entities, and a lone '&', fall through below and are kept as written.
                static constexpr std::pair<std::string_view, char> kEntities[] = {
                    {"&amp;", '&'}, {"&nbsp;", ' '}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
                bool done = false;
                for (const auto& [name, ch] : kEntities)
                    if (starts_with_lower(html.substr(i), name)) {
                        lines.back().push_back(ch);
                        i += name.size();
                        done = true;
                        break;
                    }
                if (done) continue;
            }
            // Line breaks and tabs in the source become spaces, which leaves the tab as the mark
            // of a cell and the tags as the only line ends.
            lines.back().push_back(is_ascii_space(c) ? ' ' : c);
            ++i;
            continue;
        }
        const std::size_t end = html.find('>', i);
        // A tag without its '>' may be one cut off by the head's limit; reading stops there and
        // keeps the lines so far.
        if (end == std::string_view::npos) break;
        std::string_view tag = html.substr(i + 1, end - i - 1);
        i = end + 1;
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing) tag.remove_prefix(1);
        // The name also ends at '/', so "br/" is read as "br".
        std::size_t n = 0;
        while (n < tag.size() && !is_ascii_space(tag[n]) && tag[n] != '/') ++n;
        const std::string name = ascii_lower(tag.substr(0, n));
        if (!closing && (name == "script" || name == "style")) {
            // Jumps to the closing tag, which the next round reads like any other; without one,
            // the rest of the head is skipped.
            const std::size_t close = ascii_lower(html.substr(i)).find("</" + name);
            i = close == std::string::npos ? html.size() : i + close;
            continue;
        }
        // Opening and closing tags both add a tab, so a cell is fenced on both sides; tab_fields
        // drops the empty pieces this makes.
        if (name == "td" || name == "th") lines.back().push_back('\t');
        // Closing tags end a line too. The empty lines between "</tr>" and "<tr>" do no harm, as
        // from_title_block skips lines without fields.
        for (std::string_view b : kBreaks)
            if (name == b) {
                lines.emplace_back();
                break;
            }
    }
    return lines;
}

std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size() && lines.size() < kTitleBlockLines) {
        std::size_t e = text.find_first_of("\r\n", i);
        if (e == std::string_view::npos) e = text.size();
        // CR and LF each end a line, so a CRLF pair gives an additional empty one.
        lines.emplace_back(text.substr(i, e - i));
        i = e + 1;
    }
    return lines;
}

// The value after a label at the start of a line ("Symbol  EURUSD", "Symbol\tEURUSD",
// "Symbol: EURUSD"); empty when the line does not start with the label.
std::string_view labelled(std::string_view line, std::string_view lower_label) {
    if (!starts_with_lower(line, lower_label)) return {};
    std::string_view rest = line.substr(lower_label.size());
    // The label must end at white space or a colon, so "Symbols" is not taken for "symbol".
    if (rest.empty() || !(is_ascii_space(rest.front()) || rest.front() == ':')) return {};
    if (rest.front() == ':') rest.remove_prefix(1);
    return trimmed(rest);
}

// "Daily (D1)  2014.09.01 00:00 - 2015.08.28 00:00 (2014.08.31 - 2015.08.31)": the timeframe
// in the first parentheses and the first two dates.
void read_period(std::string_view value, ExportMetadata& m) {
    const std::size_t open = value.find('(');
    const std::size_t close = value.find(')', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && close != std::string_view::npos) {
        std::string_view inner = trimmed(value.substr(open + 1, close - open - 1));
        // Up to four capitals or digits count as a timeframe: "(D1)" does, while a date range in
        // parentheses is too long and leaves the timeframe unset.
        bool code = !inner.empty() && inner.size() <= 4;
        for (char c : inner) code = code && ((c >= 'A' && c <= 'Z') || is_digit(c));
        if (code) m.timeframe = std::string(inner);
    }
    std::vector<std::string> dates;
    std::string date;
    // find_date_range would not do here, since it wants the dash right after the first date and
    // these dates have a time between. Neither end is stored unless two dates are found.
    for (std::size_t i = 0; i + 10 <= value.size() && dates.size() < 2; ++i)
        if (date_at(value, i, date)) {
            dates.push_back(date);
            // With the loop's own step this moves ten bytes on, past the whole date.
            i += 9;
        }
    if (dates.size() == 2) {
        m.period_start = dates[0];
        m.period_end = dates[1];
    }
}

// A line split at tabs, empty pieces dropped.
std::vector<std::string_view> tab_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i <= line.size()) {
        std::size_t t = line.find('\t', i);
        if (t == std::string_view::npos) t = line.size();
        std::string_view f = trimmed(line.substr(i, t - i));
        if (!f.empty()) fields.push_back(f);
        i = t + 1;
    }
    return fields;
}

bool is_report_heading(std::string_view line) {
    return equals_ignoring_case(line, "optimization report") ||
           equals_ignoring_case(line, "strategy tester report");
}

// The MetaTrader 4 title block, from the report's lines; nothing unless the lines name the
// tester's report. A label and its value are the two cells of a row (HTML) or the start and
// the rest of a line (text); a row of more cells is a table row, never a label.
ExportMetadata from_title_block(const std::vector<std::string>& lines) {
    ExportMetadata m;
    bool report = false, expert_next = false;
    for (const std::string& raw : lines) {
        const std::vector<std::string_view> fields = tab_fields(raw);
        if (fields.empty() || fields.size() > 2) continue;
        // Joining with a tab lets labelled read both forms: the row "\tSymbol\tEURUSD" has two
        // fields and becomes "Symbol\tEURUSD", while the text "Symbol  EURUSD" is a single field
        // already.
        const std::string line = fields.size() == 1 ? std::string(fields[0])
                                                    : std::string(fields[0]) + "\t" + std::string(fields[1]);
        if (is_report_heading(line)) {
            report = expert_next = true;
            continue;
        }
        const std::string_view tester = labelled(line, "strategy tester:");
        // A "Strategy Tester: NAME" line identifies the report by itself and also supplies the
        // expert.
        report = report || !tester.empty();
        if (expert_next) {
            expert_next = false;
            if (m.expert.empty() && fields.size() == 1) m.expert = line;
            continue;
        }
        // The first value of each label counts.
        auto take = [&](std::string& field, std::string_view value) {
            if (field.empty()) field = std::string(value);
        };
        take(m.expert, tester);
        const std::string_view symbol = labelled(line, "symbol");
        // Only the first word is the symbol: "EURUSD (Euro vs US Dollar)" gives EURUSD.
        take(m.symbol, symbol.substr(0, symbol.find_first_of(" \t")));
        const std::string_view period = labelled(line, "period");
        if (!period.empty() && m.period_start.empty() && m.timeframe.empty()) read_period(period, m);
        take(m.model, labelled(line, "model"));
        take(m.initial_deposit, labelled(line, "initial deposit"));
    }
    // Labels alone prove nothing: a data file that happens to have a "Symbol" line yields empty
    // metadata.
    return report ? m : ExportMetadata{};
}

}  // namespace

ExportMetadata detect_metadata(std::string_view bytes, std::string_view /*filename*/) {
    const std::string head = decode_text_dropping_invalid(bytes.substr(0, kHeadBytes));
    const std::string lower = ascii_lower(head);
    // Matched without the closing '>' so that the element may carry attributes.
    if (lower.find("<documentproperties") != std::string::npos) return from_document_properties(head);
    if (lower.find("<html") != std::string::npos || lower.find("<table") != std::string::npos) {
        std::vector<std::string> lines = html_lines(head);
        if (lines.size() > kTitleBlockLines) lines.resize(kTitleBlockLines);
        return from_title_block(lines);
    }
    return from_title_block(text_lines(head));
}

core::Window window_or_period(core::Window detected, const ExportMetadata& metadata) {
    if (!detected.empty() || metadata.period_start.empty() || metadata.period_end.empty())
        return detected;
    core::Window w{metadata.period_start, metadata.period_end, ""};
    // A label needs both parts; with only one of them the window keeps its dates and an empty
    // label.
    if (!metadata.symbol.empty() && !metadata.timeframe.empty())
        w.label = metadata.symbol + "," + metadata.timeframe;
    return w;
}

}  // namespace hv::ingest
