#include "cli/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/format.hpp"
#include "core/huge_pages.hpp"
#include "core/read_in_pieces.hpp"

namespace hv::cli {

namespace {

// "256 MB" style sizes for messages (1 MB = 1048576 bytes, as the limit is given).
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) return core::general(static_cast<double>(bytes) / (1u << 20)) + " MB";
    return std::to_string(bytes) + " bytes";
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string kind_of(unsigned mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::optional<FileBytes> read_file(const std::string& path, std::uint64_t max_bytes,
                                   std::string& error) {
    const auto not_regular = [&](unsigned mode) {
        error = "cannot open " + path + ": it is " + kind_of(mode) +
                ", not a regular file. Name an exported results file.";
        return std::nullopt;
    };
    // Looked at before opening (a socket cannot be opened at all) and again once open, in case
    // the name was replaced meanwhile. Without O_NONBLOCK, opening a FIFO waits for a writer
    // forever.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    // The size is checked before anything is read, and again while reading, since the file
    // may grow meanwhile.
    const auto refuse_size = [&](std::uint64_t size) {
        error = "cannot open " + path + ": it holds " + size_text(size) +
                ", more than the limit of " +
                size_text(max_bytes) + ". Pass --max-bytes with a larger number to read it.";
        return std::nullopt;
    };
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return refuse_size(size);
    // Room for one byte more than the file was said to hold, so that reaching the end takes no
    // second buffer; a file that grows meanwhile moves to a larger one.
    std::size_t capacity = static_cast<std::size_t>(size) + 1;
    std::unique_ptr<char[]> data(new char[capacity]);
    core::prefer_huge_pages(data.get(), capacity);
    std::size_t filled = 0;
    // A large file is read in pieces side by side, then on in order from where it was said to
    // end (it may have grown). A file that shrank meanwhile, or a piece that could not be read,
    // is read again from its start in order, which names the cause.
    if (size >= 2 * core::READ_PIECE_BYTES) {
        const std::size_t whole = static_cast<std::size_t>(size);
        const bool read = core::read_in_pieces(fd.get(), data.get(), whole);
        if (read) filled = whole;
        if (::lseek(fd.get(), static_cast<off_t>(filled), SEEK_SET) < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    for (;;) {
        if (filled == capacity) {
            // Past the limit by no more than one step of the read, so that a refused file
            // is named with the bytes it was found to hold, and the memory stays bounded.
            constexpr std::uint64_t kStep = 1 << 16;
            const std::uint64_t past_limit =
                max_bytes < UINT64_MAX - kStep ? max_bytes + kStep : max_bytes;
            const auto larger = static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max<std::uint64_t>(std::uint64_t{capacity} * 2, filled + kStep), past_limit));
            std::unique_ptr<char[]> moved(new char[larger]);
            core::prefer_huge_pages(moved.get(), larger);
            std::memcpy(moved.get(), data.get(), filled);
            data = std::move(moved);
            capacity = larger;
        }
        const ssize_t n = ::read(fd.get(), data.get() + filled, capacity - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled > max_bytes) return refuse_size(filled);
    }
    FileBytes bytes;
    bytes.data_ = std::move(data);
    bytes.size_ = filled;
    return bytes;
}

}  // namespace hv::cli
