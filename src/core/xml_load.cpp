/*
 * Parses a byte buffer into the caller's document and reports a parse error or a missing root
 * element as ReadFailure, with `what` naming the input in the message.
 */
#include <string>

#include "core/readers.hpp"
#include "core/xml_names.hpp"

namespace hv::core {

void load_xml(pugi::xml_document& doc, std::string_view bytes, std::string_view what) {
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), kXmlParseOptions);
    if (!r) {
        throw ReadFailure(std::string(what) + " is not well-formed XML: " + r.description() +
                          " (at byte " + std::to_string(r.offset) + ").");
    }
    if (!doc.document_element())
        throw ReadFailure(std::string(what) + " holds no XML element.");
}

}  // namespace hv::core
