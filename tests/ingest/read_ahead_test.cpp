// A source read ahead on a thread: the same bytes in the same order whatever the block size,
// the number of blocks waiting and the sizes asked for, a failure met after exactly the bytes
// before it, and a reader that stops early.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ingest/read_ahead.hpp"

namespace hv::ingest {
namespace {

// `total` bytes of a pattern that does not repeat within a block, given out a few at a time
// (1 to 37 bytes a read), then a failure when `fail` is set, else the end.
class Dribble final : public XmlSource {
public:
    Dribble(std::size_t total, bool fail) : total_(total), fail_(fail) {}
    std::size_t read(char* dst, std::size_t n) override {
        if (given_ == total_) {
            if (fail_) throw std::runtime_error("damaged after " + std::to_string(given_));
            return 0;
        }
        const std::size_t k = std::min({n, total_ - given_, 1 + (given_ * 7) % 37});
        for (std::size_t i = 0; i < k; ++i) dst[i] = byte_at(given_ + i);
        given_ += k;
        return k;
    }
    static char byte_at(std::size_t i) { return static_cast<char>((i * 131 + i / 251) & 0xFF); }

private:
    std::size_t total_, given_ = 0;
    bool fail_;
};

std::string expected(std::size_t total) {
    std::string out(total, '\0');
    for (std::size_t i = 0; i < total; ++i) out[i] = Dribble::byte_at(i);
    return out;
}

// Everything the reader gets, asking for `ask` bytes a time; `failure` receives the message
// of the exception that ended it, if one did.
std::string read_all(XmlSource& src, std::size_t ask, std::string& failure) {
    std::string out, buf(ask, '\0');
    try {
        while (true) {
            const std::size_t got = src.read(buf.data(), ask);
            if (got == 0) break;
            EXPECT_LE(got, ask);
            out.append(buf, 0, got);
        }
        EXPECT_EQ(src.read(buf.data(), ask), 0u);  // the end stays the end
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    return out;
}

TEST(ReadAhead, GivesTheSourcesBytesAndItsFailureInOrder) {
    for (std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{20000}}) {
        for (bool fail : {false, true}) {
            for (std::size_t block : {1, 7, 64, 4096}) {
                if (block == 1 && total > 1000) continue;  // a thread hand-over per byte is slow
                for (std::size_t blocks : {1, 3}) {
                    for (std::size_t ask : {1, 5, 333}) {
                        Dribble source(total, fail);
                        ReadAhead ahead(source, block, blocks);
                        std::string failure;
                        const std::string got = read_all(ahead, ask, failure);
                        const std::string where = std::to_string(total) + " bytes, block " + std::to_string(block) +
                                                  " x" + std::to_string(blocks) + ", ask " + std::to_string(ask);
                        ASSERT_EQ(got, expected(total)) << where;
                        EXPECT_EQ(failure, fail ? "damaged after " + std::to_string(total) : "") << where;
                    }
                }
            }
        }
    }
}

// A source that never ends, counting what it gave.
class Endless final : public XmlSource {
public:
    std::size_t read(char* dst, std::size_t n) override {
        std::memset(dst, 'x', n);
        given += n;
        return n;
    }
    std::atomic<std::size_t> given{0};
};

TEST(ReadAhead, StopsWhenTheReaderStopsAndReadsOnlyAFewBlocksAhead) {
    Endless source;
    {
        ReadAhead ahead(source, 100, 2);
        char buf[10];
        ASSERT_EQ(ahead.read(buf, sizeof buf), 10u);
        EXPECT_EQ(std::string(buf, 10), std::string(10, 'x'));
    }  // must return: the thread stops although the source has more
    // The block handed out, two waiting, and one being filled when room came.
    EXPECT_LE(source.given.load(), 4u * 100u);
}

}  // namespace
}  // namespace hv::ingest
