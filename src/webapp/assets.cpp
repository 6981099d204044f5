/*
 * Finds an embedded file by a linear search of the compiled-in table and returns a view of its
 * bytes without copying.
 */
#include "webapp/assets.hpp"

#include <stdexcept>
#include <string>

namespace hv::webapp {

std::string_view asset(std::string_view name) {
    for (std::size_t i = 0; i < EMBEDDED_COUNT; ++i) {
        const EmbeddedFile& f = EMBEDDED_FILES[i];
        if (name == f.name) return {reinterpret_cast<const char*>(f.data), f.size};
    }
    throw std::out_of_range("no embedded file " + std::string(name));
}

}  // namespace hv::webapp
