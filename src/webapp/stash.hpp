// The stash: uploads waiting for their analysis, each under a random token. Shared by every
// request thread; each insert, lookup and removal holds the lock. An entry lives from the
// column inspection until the first analysis that completes for it. So that abandoned uploads
// cannot exhaust memory, the oldest pending uploads are evicted once the total passes a limit.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace hv::webapp {

struct Upload {
    std::string bytes;
    std::string filename;  // as the client sent it
};

struct PendingUpload {
    Upload is;                 // the optimisation export
    std::optional<Upload> oos; // the out-of-sample export, when one came with it
};

// Total size of the pending uploads above which the oldest are evicted.
inline constexpr std::size_t STASH_LIMIT = std::size_t{1} << 30;  // 1 GiB

// A fresh random version-4 UUID as 32 lower-case hexadecimal digits, without hyphens.
std::string new_token();

class Stash {
public:
    explicit Stash(std::size_t limit = STASH_LIMIT) : limit_(limit) {}

    // Stores the upload under a new token and returns the token. Evicts the oldest other
    // entries while the total exceeds the limit; the new entry itself always stays.
    std::string put(PendingUpload upload);

    // The entry of a token, or null. The entry stays valid for its holder even when it is
    // removed or evicted meanwhile.
    std::shared_ptr<const PendingUpload> get(const std::string& token) const;

    void remove(const std::string& token);

    std::size_t total_bytes() const;

private:
    struct Entry {
        std::shared_ptr<const PendingUpload> upload;
        std::list<std::string>::iterator age;  // position in oldest_first_
    };
    static std::size_t size_of(const PendingUpload& u);
    void erase(std::map<std::string, Entry>::iterator it);

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::list<std::string> oldest_first_;
    std::size_t total_ = 0;
};

// The stash of the application.
Stash& stash();

}  // namespace hv::webapp
