// Small helpers for reading XML element and attribute names with pugixml.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace hv::core {

// The local part of a qualified name (after the last ':' or '}'), lower-cased.
inline std::string local_name(std::string_view qualified) {
    std::size_t cut = qualified.find_last_of(":}");
    std::string_view local = cut == std::string_view::npos ? qualified : qualified.substr(cut + 1);
    std::string out(local);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when the qualified name's local part equals `lower` (already lower-case).
inline bool local_name_is(std::string_view qualified, std::string_view lower) {
    std::size_t cut = qualified.find_last_of(":}");
    std::string_view local = cut == std::string_view::npos ? qualified : qualified.substr(cut + 1);
    if (local.size() != lower.size()) return false;
    for (std::size_t i = 0; i < local.size(); ++i) {
        char c = local[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Parse options for untrusted documents: a DOCTYPE is skipped, never interpreted, so
// entities it defines are not expanded (a reference to one stays literal text); only the
// predefined and numeric character references are decoded.
constexpr unsigned kXmlParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata_single;

// Parses `bytes`; a malformed document throws ReadFailure with the parser's message.
void load_xml(pugi::xml_document& doc, std::string_view bytes, std::string_view what);

}  // namespace hv::core
