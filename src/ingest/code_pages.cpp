/*
 * Finds out which single-byte code page a document uses and converts its bytes to UTF-8. One step
 * pulls a charset name from the head of the document and another maps that name to a code page.
 * Counting word shapes gives an answer for text without a usable name. The functions share no
 * state beyond the constant tables, so each can be called alone.
 */
#include "ingest/code_pages.hpp"

#include <array>
#include <cstdint>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

// Windows-1251, bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
constexpr std::array<std::uint16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Windows-1252, bytes 0x80 to 0x9F; 0xA0 to 0xFF are U+00A0 to U+00FF.
constexpr std::array<std::uint16_t, 32> kCp1252Controls = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::uint32_t code_point(unsigned char b, CodePage page) {
    if (b < 0x80) return b;
    // The upper 64 bytes run in step with Unicode: 0xE0 gives 0x0410 + 0x20 = 0x0430. The rest
    // come from the table.
    if (page == CodePage::windows_1251) return b >= 0xC0 ? 0x0410u + (b - 0xC0u) : kCp1251High[b - 0x80];
    return b >= 0xA0 ? b : kCp1252Controls[b - 0x80];
}

bool is_ascii_letter(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// A byte that is a Cyrillic letter in Windows-1251 (А to я, Ё and ё).
bool is_cp1251_letter(unsigned char b) { return b >= 0xC0 || b == 0xA8 || b == 0xB8; }

// The value after `key` ("charset", "encoding") in `head`: optional spaces, '=', optional
// spaces and quotes, then letters, digits, '-', '_', '.' and ':'.
std::string value_after(const std::string& head, std::string_view key, std::size_t from) {
    // The search is case-sensitive, so callers pass a lower-cased head and key.
    std::size_t at = head.find(key, from);
    while (at != std::string::npos) {
        std::size_t i = at + key.size();
        while (i < head.size() && is_ascii_space(head[i])) ++i;
        if (i < head.size() && head[i] == '=') {
            ++i;
            while (i < head.size() && (is_ascii_space(head[i]) || head[i] == '"' || head[i] == '\'')) ++i;
            std::size_t j = i;
            while (j < head.size() && (is_ascii_letter(static_cast<unsigned char>(head[j])) ||
                                       is_digit(head[j]) || head[j] == '-' || head[j] == '_' ||
                                       head[j] == '.' || head[j] == ':'))
                ++j;
            // A quote ends the value, so charset="utf-8" yields utf-8. An empty value does not end
            // the search, nor does a key without '=' after it; the next occurrence is tried.
            if (j > i) return head.substr(i, j - i);
        }
        at = head.find(key, at + 1);
    }
    return {};
}

}  // namespace

std::string decode_code_page(std::string_view bytes, CodePage page) {
    std::string out;
    // A starting guess only: a high byte takes two or three bytes in UTF-8, so mostly Cyrillic
    // text outgrows it and the string reallocates.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) out.push_back(c);
        else append_utf8(out, code_point(b, page));
    }
    return out;
}

std::string declared_charset(std::string_view bytes) {
    constexpr std::size_t kHead = 4096;
    // Only the first 4096 bytes count, so a declaration further on is not seen. Lower-casing lets
    // tags and names match in whatever case they are written.
    const std::string head = ascii_lower(bytes.substr(0, kHead));
    if (head.starts_with("<?xml")) {
        const std::size_t end = head.find("?>");
        // Without a closing "?>" end is npos, and the whole head is searched.
        std::string e = value_after(head.substr(0, end), "encoding", 0);
        if (!e.empty()) return e;
    }
    // <meta charset="..."> and the charset parameter of an http-equiv content attribute.
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 1)) {
        const std::size_t end = head.find('>', meta);
        // The search stops at the tag's own '>', so a charset mentioned later in the page is not
        // taken for this tag's. An unclosed tag is searched to the end of the head.
        std::string c = value_after(head.substr(meta, end == std::string::npos ? std::string::npos : end - meta), "charset", 0);
        if (!c.empty()) return c;
    }
    return {};
}

std::optional<CodePage> code_page_named(std::string_view charset) {
    const std::string c = ascii_lower(charset);
    for (std::string_view n : {"windows-1251", "cp1251", "win-1251", "x-cp1251", "cp-1251"})
        if (c == n) return CodePage::windows_1251;
    // ISO-8859-1 and ASCII names map here because Windows-1252 agrees with them on printable
    // characters and differs only in 0x80 to 0x9F, where ISO-8859-1 has control codes.
    for (std::string_view n : {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1",
                               "latin1", "latin-1", "l1", "us-ascii", "ascii"})
        if (c == n) return CodePage::windows_1252;
    return std::nullopt;
}

CodePage guess_code_page(std::string_view bytes) {
    std::size_t cyrillic_words = 0, accented_words = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Digits, spaces, punctuation and the remaining high bytes separate words.
        if (!is_ascii_letter(b) && !is_cp1251_letter(b)) {
            ++i;
            continue;
        }
        // One word: a run of ASCII letters and high letters.
        std::size_t high = 0, ascii = 0, j = i;
        for (; j < bytes.size(); ++j) {
            const auto w = static_cast<unsigned char>(bytes[j]);
            if (is_ascii_letter(w)) ++ascii;
            else if (is_cp1251_letter(w)) ++high;
            else break;
        }
        // Six high bytes in a row make a Cyrillic word, while "caf" followed by 0xE9 makes an
        // accented one. A run of one or two high bytes alone is too short to tell and counts for
        // neither.
        if (ascii == 0 && high >= 3) ++cyrillic_words;
        else if (ascii > 0 && high > 0) ++accented_words;
        // The byte at i was a letter, so j is past i and the loop moves on.
        i = j;
    }
    // A tie goes to Windows-1251 if there is a Cyrillic word at all; text with no counted words
    // gets Windows-1252.
    return cyrillic_words > 0 && cyrillic_words >= accented_words ? CodePage::windows_1251
                                                                  : CodePage::windows_1252;
}

}  // namespace hv::ingest
