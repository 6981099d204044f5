// Files the program carries inside: the page templates, the stylesheet and script, and the
// bundled example export. The bytes are compiled in at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace hv::webapp {

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedFile EMBEDDED_FILES[];
extern const std::size_t EMBEDDED_COUNT;

// The bytes of the embedded file `name` ("upload.html", "app.css", ...). Throws
// std::out_of_range for a name that was not compiled in.
std::string_view asset(std::string_view name);

}  // namespace hv::webapp
