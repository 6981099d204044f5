/*
 * Decides from file status and the first bytes whether a report may replace what is at the target
 * path. The tests run from the strictest to the one `force` can lift, so `force` never permits
 * overwriting an input or writing to a special file.
 */
#include "cli/pdf_target.hpp"

#include <sys/stat.h>

#include <fstream>

#include "cli/read_file.hpp"

namespace hv::cli {

namespace {

// A file that is shorter than five bytes or cannot be opened counts as not a PDF.
bool starts_like_a_pdf(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    char head[5] = {};
    f.read(head, sizeof head);
    return f.gcount() == sizeof head && std::string(head, sizeof head) == "%PDF-";
}

}  // namespace

std::optional<std::string> pdf_refusal(const std::string& target,
                                       const std::vector<std::string>& inputs, bool force) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return std::nullopt;  // a new file
    // Device and inode are compared instead of path text, so another spelling, a symbolic link or
    // a hard link to an input is recognised as well.
    for (const auto& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
            return "--pdf " + target + " is the file being analysed (" + input +
                   "); name another file for the report.";
    }
    if (!S_ISREG(st.st_mode))
        return "--pdf " + target + " is " + kind_of(st.st_mode) +
               "; the report is written only to a regular file or into a folder.";
    if (!force && !starts_like_a_pdf(target))
        return "--pdf " + target +
               " exists and is not a PDF; pass --force to replace it, or name another file.";
    return std::nullopt;
}

}  // namespace hv::cli
