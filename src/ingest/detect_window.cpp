/*
 * Finds the tested date range, and if possible a "SYMBOL,TF" label, in the first 8000 bytes of an
 * export. detect_window searches the title element when there is one and otherwise the first 600
 * characters of the decoded head. The search rests on date_at, which tests one position, and on
 * space_at, which measures ASCII and Unicode white space in bytes so that scans step over whole
 * characters. The element and date helpers also serve the metadata reader.
 */
#include "ingest/detect_window.hpp"

#include <cstdint>

#include "core/ascii.hpp"
#include "ingest/text_decode.hpp"
#include "core/utf8.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::size_t kHeadBytes = 8000;
constexpr std::size_t kHeadChars = 600;

// Only s is folded to lower case, so lower_word must already be in lower case.
bool starts_with_ignoring_case(std::string_view s, std::size_t at, std::string_view lower_word) {
    if (at + lower_word.size() > s.size()) return false;
    for (std::size_t k = 0; k < lower_word.size(); ++k)
        if (ascii_lower(s[at + k]) != lower_word[k]) return false;
    return true;
}

// Length in bytes of the white-space character at s[i] (ASCII white space and the Unicode
// spaces that exports use), or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    char c = s[i];
    if (is_ascii_space(c)) return 1;
    std::string_view rest = s.substr(i);
    if (rest.starts_with("\xC2\xA0") || rest.starts_with("\xC2\x85")) return 2;
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80') {
        auto t = static_cast<unsigned char>(rest[2]);
        // The en dash shares the first two bytes but ends in 0x93, outside this set, so
        // find_date_range still sees it as a dash.
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
    }
    if (rest.starts_with("\xE2\x81\x9F") || rest.starts_with("\xE3\x80\x80")) return 3;
    return 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (std::size_t n = space_at(s, i)) i += n;
    return i;
}

bool is_symbol_char(char c) {
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_' || c == '#';
}

// The leftmost "SYMBOL,TF" between white space in " title ": a symbol of three or more of
// A-Z 0-9 . _ #, a comma with optional white space around it, and M/H/D/W/N with up to two
// digits. Spaces are removed from the result.
std::string find_label(std::string_view title) {
    // The added spaces let a label at either edge of the title meet the rule of white space on
    // both sides.
    std::string padded = " ";
    padded.append(title);
    padded.push_back(' ');
    std::string_view s = padded;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t sp = space_at(s, i);
        if (sp == 0) {
            ++i;
            continue;
        }
        std::size_t begin = i + sp;
        std::size_t j = begin;
        while (j < s.size() && is_symbol_char(s[j])) ++j;
        bool matched = false;
        if (j - begin >= 3) {
            j = skip_spaces(s, j);
            if (j < s.size() && s[j] == ',') {
                j = skip_spaces(s, j + 1);
                if (j < s.size() && std::string_view("MHDWN").find(s[j]) != std::string_view::npos) {
                    std::size_t k = j + 1;
                    while (k < s.size() && is_digit(s[k])) ++k;
                    // For " EURUSD,H1 " begin is 1, the comma is at 7, j is 8 and k stops at 10:
                    // one digit, then a space, so bytes 1 to 9 are the label.
                    matched = k - (j + 1) <= 2 && space_at(s, k) > 0;
                    if (matched) {
                        std::string label;
                        for (char c : s.substr(begin, k - begin))
                            if (c != ' ') label.push_back(c);
                        return label;
                    }
                }
            }
        }
        // Moves past this space only, so the word after it is scanned again for the next space.
        i += sp;
    }
    return {};
}

}  // namespace

bool find_element_text(std::string_view text, std::string_view lower_name, std::string_view& content) {
    // The opening tag is matched with its '>', so an element with attributes is passed over.
    const std::string open = "<" + std::string(lower_name) + ">";
    const std::string close = "</" + std::string(lower_name) + ">";
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t lt = text.find('<', from);
        if (lt == std::string_view::npos) return false;
        if (starts_with_ignoring_case(text, lt, open)) {
            std::size_t begin = lt + open.size();
            std::size_t end = text.find('<', begin);
            // With no '<' left there can be no closing tag either, here or later.
            if (end == std::string_view::npos) return false;
            if (starts_with_ignoring_case(text, end, close)) {
                content = text.substr(begin, end - begin);
                return true;
            }
        }
        from = lt + 1;
    }
    return false;
}

// Checks the shape and not the calendar, and the two separators may differ. A failed match leaves
// out untouched.
bool date_at(std::string_view s, std::size_t i, std::string& out) {
    if (i + 10 > s.size()) return false;
    auto sep = [](char c) { return c == '.' || c == '-' || c == '/'; };
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(s[i + k])) return false;
    if (!sep(s[i + 4]) || !sep(s[i + 7])) return false;
    out.assign(s.substr(i, 4));
    out.push_back('-');
    out.append(s.substr(i + 5, 2));
    out.push_back('-');
    out.append(s.substr(i + 8, 2));
    return true;
}

bool find_date_range(std::string_view s, std::string& start, std::string& end, std::size_t* at) {
    for (std::size_t i = 0; i + 10 <= s.size(); ++i) {
        // This writes start before the rest of the range is known, so start means something only
        // when the function returns true.
        if (!date_at(s, i, start)) continue;
        // In "2014.09.01 - 2015.08.28" the first date ends at 10, the dash is at 11 and the second
        // date is tried at 13.
        std::size_t j = skip_spaces(s, i + 10);
        if (j < s.size() && s[j] == '-') j += 1;
        else if (s.substr(j).starts_with("\xE2\x80\x93")) j += 3;
        else continue;
        j = skip_spaces(s, j);
        if (date_at(s, j, end)) {
            if (at) *at = i;
            return true;
        }
    }
    return false;
}

core::Window detect_window(std::string_view bytes, std::string_view /*filename*/) {
    const std::string head = decode_text_dropping_invalid(bytes.substr(0, kHeadBytes));
    std::string_view title;
    const bool has_title = find_element_text(head, "title", title);
    // A title without a range is not followed by a search of the text: the window is then empty,
    // and window_or_period can fill it from the metadata.
    std::string_view text = has_title ? title : utf8_prefix(head, kHeadChars);
    Window w;
    if (!find_date_range(text, w.start, w.end)) return {};
    if (has_title) w.label = find_label(title);
    return w;
}

}  // namespace hv::ingest
