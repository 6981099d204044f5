#include "report/names.hpp"

#include <algorithm>

#include "report/canvas.hpp"
#include "report/fonts.hpp"
#include "report/values.hpp"

namespace hv::report {

namespace {

// `keep` characters of the name: its first two thirds and its last third around an ellipsis.
std::string cut(const std::string& name, std::size_t chars, std::size_t keep) {
    const std::size_t head = (2 * keep + 2) / 3, tail = keep - head;
    return utf8_prefix(name, head) + "…" + name.substr(utf8_prefix(name, chars - tail).size());
}

}  // namespace

std::string shown_name(std::string_view raw) {
    const std::string name = valid_utf8(raw);
    const std::size_t chars = char_count(name);
    std::size_t keep = chars > 30 ? 28 : chars;
    std::string shown = keep < chars ? cut(name, chars, keep) : name;
    while (keep > 1 && text_width("Body", NAME_SIZE, shown) > NAME_WIDTH)
        shown = cut(name, chars, --keep);
    return shown;
}

}  // namespace hv::report
