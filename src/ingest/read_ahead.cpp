/*
 * Runs a producer thread that fills blocks from the inner source while the reader copies them out.
 * The blocks move through a bounded queue under one mutex, and spent buffers return to the thread
 * for reuse. The end or an exception is recorded together with the last block, so the reader meets
 * it after the data.
 */
#include "ingest/read_ahead.hpp"

#include <algorithm>
#include <cstring>

namespace hv::ingest {

// Both sizes are at least 1: with empty blocks fill would never reach the end, and with no room it
// would never start.
ReadAhead::ReadAhead(XmlSource& inner, std::size_t block_bytes, std::size_t blocks)
    : inner_(inner), block_bytes_(std::max<std::size_t>(block_bytes, 1)), max_ready_(std::max<std::size_t>(blocks, 1)) {
    thread_ = std::thread([this] { fill(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that fill cannot miss the wake-up between its test and its sleep.
        stopping_ = true;
    }
    has_room_.notify_all();
    thread_.join();
}

void ReadAhead::fill() {
    while (true) {
        std::unique_ptr<char[]> bytes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            has_room_.wait(lock, [&] { return stopping_ || ready_.size() < max_ready_; });
            if (stopping_) return;
            if (!spare_.empty()) {
                bytes = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        std::size_t size = 0;
        std::exception_ptr failure;
        bool end = false;
        try {
            if (!bytes) bytes.reset(new char[block_bytes_]);
            while (size < block_bytes_) {
                const std::size_t got = inner_.read(bytes.get() + size, block_bytes_ - size);
                if (got == 0) {
                    end = true;
                    break;
                }
                size += got;
            }
        } catch (...) {
            failure = std::current_exception();
            end = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (size > 0) ready_.push_back({std::move(bytes), size});
            if (end) {
                ended_ = true;
                failure_ = failure;
            }
        }
        has_block_.notify_one();
        if (end) return;
    }
}

std::size_t ReadAhead::read(char* dst, std::size_t n) {
    if (n == 0) return 0;
    if (at_ == current_.size) {
        std::unique_lock<std::mutex> lock(mutex_);
        has_block_.wait(lock, [&] { return ended_ || !ready_.empty(); });
        // Queued blocks go first; a failure is kept and thrown again on later calls.
        if (ready_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return 0;
        }
        if (current_.bytes) spare_.push_back(std::move(current_.bytes));
        current_ = std::move(ready_.front());
        ready_.pop_front();
        at_ = 0;
        lock.unlock();
        has_room_.notify_one();
    }
    const std::size_t got = std::min(n, current_.size - at_);
    std::memcpy(dst, current_.bytes.get() + at_, got);
    at_ += got;
    return got;
}

}  // namespace hv::ingest
