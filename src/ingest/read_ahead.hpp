// A source read ahead on a thread of its own, so that producing the bytes (inflating a
// compressed part) and reading them (scanning the XML) run side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

// Reads `inner` on a thread into blocks of `block_bytes`, at most `blocks` of them waiting,
// and hands them out in order. A reader sees the bytes it would have read from `inner`
// directly, and a failure of `inner` (an exception) where it would have met it: after every
// byte read before it. Nothing else may read `inner` while this lives; destroying it stops
// the thread after the block in hand.
class ReadAhead final : public XmlSource {
public:
    ReadAhead(XmlSource& inner, std::size_t block_bytes, std::size_t blocks = 4);
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t read(char* dst, std::size_t n) override;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    void fill();

    XmlSource& inner_;
    const std::size_t block_bytes_, max_ready_;
    std::mutex mutex_;
    std::condition_variable has_block_, has_room_;
    std::deque<Block> ready_;                      // read, in order, not yet handed out
    std::vector<std::unique_ptr<char[]>> spare_;   // handed out, for the thread to reuse
    bool ended_ = false;                           // `inner` has ended or failed
    bool stopping_ = false;
    std::exception_ptr failure_;
    Block current_;  // the block being handed out (the reader's alone)
    std::size_t at_ = 0;
    std::thread thread_;
};

}  // namespace hv::ingest
