#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/read_in_pieces.hpp"

namespace {

// A file of `size` bytes in which no two nearby pieces look alike, so a piece read to the wrong
// place or left out shows.
struct PatternFile {
    explicit PatternFile(std::size_t size) {
        path = std::filesystem::temp_directory_path() /
               ("hv_pieces_" + std::to_string(::getpid()) + "_" + std::to_string(size));
        bytes.resize(size);
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < size; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            bytes[i] = static_cast<char>(x);
        }
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
    }
    ~PatternFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
    std::vector<char> bytes;
};

}  // namespace

// Every byte lands where it belongs, whatever the piece size, the size's remainder and where
// the buffer starts against the 2 MB boundaries the cuts follow; the file offset stays at 0.
TEST(ReadInPieces, FillsTheBufferWithTheFilesBytes) {
    struct Case {
        std::size_t size, piece, shift;
    };
    const Case cases[] = {
        {0, 1000, 0},
        {1, 1000, 0},
        {999, 1000, 1},
        {10'001, 1000, 3},
        {7'340'035, 3u << 20, 0},
        {7'340'035, 3u << 20, 4097},
        {5u << 20, 2u << 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " piece " + std::to_string(c.piece) +
                     " shift " + std::to_string(c.shift));
        PatternFile file(c.size);
        const int fd = ::open(file.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<char> out(c.size + c.shift + (4u << 20), '\x5A');
        ASSERT_TRUE(hv::core::read_in_pieces(fd, out.data() + c.shift, c.size, 4, c.piece));
        EXPECT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(),
                               out.begin() + static_cast<std::ptrdiff_t>(c.shift)));
        EXPECT_EQ(out[c.shift + c.size], '\x5A');  // nothing written past the size
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
        ::close(fd);
    }
}

// Asked for more bytes than the file holds (it shrank after its size was taken): false.
TEST(ReadInPieces, AFileShorterThanAskedIsAFailure) {
    PatternFile file(10'000);
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> out(20'000);
    EXPECT_FALSE(hv::core::read_in_pieces(fd, out.data(), 12'345, 4, 1000));
    ::close(fd);
    // A descriptor that cannot be read is one too.
    EXPECT_FALSE(hv::core::read_in_pieces(-1, out.data(), 5000, 4, 1000));
}
