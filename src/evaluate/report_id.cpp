/*
 * Makes report ids, reserves them on disk and writes times as UTC text. An id is a fixed prefix
 * plus a short hash of the file name and the time, so claim_report_id settles clashes by creating
 * the PDF file itself and hashing a newer time when the name is taken. is_report_id accepts
 * exactly the shape make_report_id produces, so the two must change together.
 */
#include "evaluate/report_id.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace hv::evaluate {

namespace {

struct Utc {
    std::tm tm{};
    long long micros = 0;
};

Utc split(Clock::time_point t) {
    using namespace std::chrono;
    const auto since = t.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto micros = duration_cast<microseconds>(since - secs).count();
    // For -0.25 s the casts give 0 s and -250000 us, which becomes -1 s and 750000 us.
    if (micros < 0) {  // before the epoch: borrow a second so the fraction stays positive
        micros += 1000000;
        secs -= seconds(1);
    }
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    Utc out;
    gmtime_r(&tt, &out.tm);
    out.micros = micros;
    return out;
}

}  // namespace

// The fraction is left out when it is zero. This text is hashed into the report id, so changing
// its format changes the ids.
std::string iso_utc(Clock::time_point t) {
    const Utc u = split(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", u.tm.tm_year + 1900, u.tm.tm_mon + 1,
                          u.tm.tm_mday, u.tm.tm_hour, u.tm.tm_min, u.tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    if (u.micros != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", u.micros);
        out += buf;
    }
    return out + "+00:00";
}

std::string make_report_id(const std::string& filename, Clock::time_point t) {
    const std::string text = filename + iso_utc(t);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(md.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len < 4)
        throw std::runtime_error("SHA-1 digest failed");
    // Four bytes at two digits each, leading zeros kept, make eight characters plus the
    // terminator.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
    return std::string("TVX-HV-") + hex;
}

std::string claim_report_id(const std::filesystem::path& folder, const std::string& filename,
                            const std::string& preferred) {
    std::string id = preferred;
    // Each try reads the clock anew, so the ids differ; the bound only stops a broken clock.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::filesystem::path path = folder / (id + ".pdf");
        // O_CREAT with O_EXCL checks and creates in one step, so two processes cannot claim the
        // same id. The empty file left behind is the reservation.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return id;
        }
        // Only a taken name is worth another try; other errors, such as an absent folder, would
        // repeat.
        if (errno != EEXIST)
            throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
        id = make_report_id(filename, Clock::now());
    }
    throw std::runtime_error("no free report id in " + folder.string());
}

// Seconds are cut, not rounded: 12:34:59 reads 12:34.
std::string created_utc_text(Clock::time_point t) {
    const Utc u = split(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d UTC", u.tm.tm_year + 1900, u.tm.tm_mon + 1,
                  u.tm.tm_mday, u.tm.tm_hour, u.tm.tm_min);
    return buf;
}

bool is_report_id(const std::string& id) {
    static const std::string prefix = "TVX-HV-";
    // The length is checked first, so the loop sees exactly eight characters; lowercase hex is
    // refused.
    if (id.size() != prefix.size() + 8 || id.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < id.size(); ++i) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace hv::evaluate
