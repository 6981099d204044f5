/*
 * Streams a request body through httplib's reader and keeps the first part of each wanted field,
 * with one pointer steering the bytes between the part callbacks.
 */
#include "webapp/form_parts.hpp"

#include <algorithm>
#include <cstdint>

#include "webapp/settings.hpp"

namespace hv::webapp {

std::optional<std::map<std::string, Upload>> read_form_parts(const httplib::Request& req,
                                              const httplib::ContentReader& reader,
                                              const std::vector<std::string>& wanted) {
    std::map<std::string, Upload> parts;
    if (!req.is_multipart_form_data()) {
        // The body is still read to its end and discarded, so a failed read is reported here too.
        if (!reader([](const char*, std::size_t) { return true; })) return std::nullopt;
        return parts;
    }
    // The first file gets room for the whole body at once: growing it step by step would hold
    // the old and the new buffer together at every step.
    bool reserved = false;
    // Content-Length is only the client's claim; the cap keeps the reservation within MAX_BYTES.
    const std::size_t body_size = std::min<std::size_t>(req.get_header_value<std::uint64_t>("Content-Length"), MAX_BYTES);
    Upload* current = nullptr;
    const bool read = reader(
        [&](const httplib::MultipartFormData& header) {
            // Cleared for each part header, so the bytes of an unwanted or repeated part are
            // dropped below.
            current = nullptr;
            const bool want = std::find(wanted.begin(), wanted.end(), header.name) != wanted.end();
            if (want && !parts.count(header.name)) {
                // The pointer stays valid while later parts are added, because std::map does not
                // move its elements.
                current = &parts[header.name];
                current->filename = header.filename;
                if (!reserved && !header.filename.empty()) {
                    current->bytes.reserve(body_size);
                    reserved = true;
                }
            }
            return true;
        },
        [&](const char* data, std::size_t n) {
            if (current) current->bytes.append(data, n);
            return true;
        });
    if (!read) return std::nullopt;
    return parts;
}

}  // namespace hv::webapp
