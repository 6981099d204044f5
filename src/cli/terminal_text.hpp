// Text from a file (column names, file names, messages that quote them) made safe to print on
// a terminal.
#pragma once

#include <string>
#include <string_view>

namespace hv::cli {

// `text` with every control character (C0 including tab and line breaks, DEL, and the C1
// range U+0080 to U+009F) and every byte that is not well-formed UTF-8 replaced by U+FFFD, so
// a name cannot move the cursor, recolour the terminal or send it a command. With
// `keep_newlines` the line feed stays (for messages of several lines).
std::string terminal_text(std::string_view text, bool keep_newlines = true);

}  // namespace hv::cli
