// Reading a multipart form as it streams in: the parts of the wanted fields are kept whole
// (their bytes moved into the stash later, never copied), every other part is dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "webapp/stash.hpp"

namespace hv::webapp {

// Field name -> the first part of that name: its bytes and its file name (empty for a plain
// field). A body that is not a multipart form gives no parts. Absent when the body could not be
// read (too large, cut short); the response status then tells why, and the route must leave it.
std::optional<std::map<std::string, Upload>> read_form_parts(const httplib::Request& req,
                                              const httplib::ContentReader& reader,
                                              const std::vector<std::string>& wanted);

}  // namespace hv::webapp
