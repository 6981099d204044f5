/*
 * Keeps uploads in memory under random tokens and drops the oldest when their bytes exceed a
 * limit. The map, the age list and the byte total describe the same uploads, so they change
 * together under one mutex. Readers get a shared pointer, so an upload removed or evicted
 * meanwhile stays alive until they let go of it.
 */
#include "webapp/stash.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

namespace hv::webapp {

std::string new_token() {
    // The tokens guard the uploads of this machine's user, so they come from the system's
    // entropy source, not from the seeded generator of the analysis.
    static std::mutex mutex;
    // All threads share this device, so each draw happens under the mutex.
    static std::random_device device;
    unsigned char b[16];
    {
        std::lock_guard lock(mutex);
        for (int i = 0; i < 16; i += 4) {
            const std::uint32_t v = device();
            for (int j = 0; j < 4; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator lands in hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", b[i]);
    return std::string(hex, 32);
}

std::size_t Stash::size_of(const PendingUpload& u) {
    return u.is.bytes.size() + (u.oos ? u.oos->bytes.size() : 0);
}

// The caller must hold mutex_. The map entry goes last because the size and the list position are
// read from it.
void Stash::erase(std::map<std::string, Entry>::iterator it) {
    total_ -= size_of(*it->second.upload);
    oldest_first_.erase(it->second.age);
    entries_.erase(it);
}

std::string Stash::put(PendingUpload upload) {
    auto entry = std::make_shared<const PendingUpload>(std::move(upload));
    const std::size_t size = size_of(*entry);
    std::lock_guard lock(mutex_);
    std::string token = new_token();
    while (entries_.count(token)) token = new_token();
    oldest_first_.push_back(token);
    entries_.emplace(token, Entry{std::move(entry), std::prev(oldest_first_.end())});
    // The new upload counts before eviction, which stops on reaching it, so one larger than the
    // limit is still kept, alone. With a limit of 100 and uploads of 60 and 30, adding 50 makes
    // 140; dropping the 60 leaves 80.
    total_ += size;
    while (total_ > limit_ && oldest_first_.front() != token) erase(entries_.find(oldest_first_.front()));
    return token;
}

std::shared_ptr<const PendingUpload> Stash::get(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    return it == entries_.end() ? nullptr : it->second.upload;
}

void Stash::remove(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it != entries_.end()) erase(it);
}

std::size_t Stash::total_bytes() const {
    std::lock_guard lock(mutex_);
    return total_;
}

Stash& stash() {
    static Stash the_stash;
    return the_stash;
}

}  // namespace hv::webapp
