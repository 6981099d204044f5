// Reading a whole file named on the command line: regular files only, and no larger than a
// limit, so a FIFO, a device or a socket never hangs the command or fills the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv::cli {

// What a file system object is, in words ("a FIFO", "a directory"), or "a file" for a regular
// file.
std::string kind_of(unsigned mode);

// A file's bytes in memory of their own. The memory is not cleared before the read fills it,
// and a large file is read into huge pages: the read then costs one copy from the page cache
// and a few page faults instead of a fault, a clearing and a second copy per 4 KB.
class FileBytes {
public:
    FileBytes() = default;
    std::string_view view() const { return {data_.get(), size_}; }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return size_; }

private:
    friend std::optional<FileBytes> read_file(const std::string&, std::uint64_t, std::string&);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// The file's bytes, or nullopt with `error` set to a sentence naming the path and the reason.
std::optional<FileBytes> read_file(const std::string& path, std::uint64_t max_bytes,
                                   std::string& error);

}  // namespace hv::cli
