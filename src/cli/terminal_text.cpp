/*
 * Copies text one UTF-8 sequence at a time, putting one replacement character in place of each
 * control character or malformed run.
 */
#include "cli/terminal_text.hpp"

#include "core/utf8.hpp"

namespace hv::cli {

std::string terminal_text(std::string_view text, bool keep_newlines) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad_len = 1;
        // A length of 0 marks malformed input, and bad_len then says how many bytes to skip.
        const std::size_t len = core::utf8_sequence_length(text, i, bad_len);
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c0 = len == 1 && (c < 0x20 || c == 0x7F) && !(keep_newlines && c == '\n');
        // U+009B, for example, is the bytes C2 9B: both are dropped for one replacement.
        const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (len == 0 || c0 || c1) {
            out += REPLACEMENT;
            i += len == 0 ? bad_len : len;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace hv::cli
