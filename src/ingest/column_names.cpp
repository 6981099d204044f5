#include <string>
#include <unordered_map>

#include "ingest/reader_parts.hpp"

namespace hv::ingest {

using namespace hv::core;


std::string generated_column_name(std::size_t position) {
    return "Unnamed: " + std::to_string(position);
}

std::vector<std::string> unique_column_names(std::vector<std::string> names) {
    // counts[name] is how many times `name` has been handed out (or tried as a suffix base).
    std::unordered_map<std::string, std::size_t> counts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i].empty() ? generated_column_name(i) : std::move(names[i]);
        std::size_t seen = counts[name];
        while (seen > 0) {
            counts[name] = seen + 1;
            name += "." + std::to_string(seen);
            seen = counts[name];
        }
        counts[name] = seen + 1;
        names[i] = std::move(name);
    }
    return names;
}

}  // namespace hv::ingest
