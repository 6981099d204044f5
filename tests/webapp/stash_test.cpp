// The stash: random version-4 tokens, lookups that outlive removal, and eviction of the
// oldest pending uploads past the size limit.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "webapp/stash.hpp"

namespace hv::webapp {
namespace {

PendingUpload upload_of(std::size_t size, std::size_t oos_size = 0) {
    PendingUpload u{Upload{std::string(size, 'a'), "x.csv"}, std::nullopt};
    if (oos_size) u.oos = Upload{std::string(oos_size, 'b'), "o.csv"};
    return u;
}

TEST(Token, IsAVersion4UuidIn32LowerCaseHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string t = new_token();
        ASSERT_EQ(t.size(), 32u);
        for (char c : t) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << t;
        EXPECT_EQ(t[12], '4') << t;
        EXPECT_NE(std::string("89ab").find(t[16]), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Stash, LookupKeepsTheEntryAndRemovalEndsIt) {
    Stash s;
    const std::string t = s.put(upload_of(10, 5));
    ASSERT_TRUE(s.get(t));
    ASSERT_TRUE(s.get(t));  // a lookup does not remove
    EXPECT_EQ(s.total_bytes(), 15u);
    const auto held = s.get(t);
    s.remove(t);
    EXPECT_FALSE(s.get(t));
    EXPECT_EQ(s.total_bytes(), 0u);
    EXPECT_EQ(held->is.bytes.size(), 10u);  // still valid for the request holding it
    s.remove(t);                            // removing twice is harmless
    EXPECT_FALSE(s.get("unknown"));
}

TEST(Stash, EvictsTheOldestUploadsOncePastTheLimit) {
    Stash s(100);
    const std::string a = s.put(upload_of(40));
    const std::string b = s.put(upload_of(30, 10));
    EXPECT_TRUE(s.get(a) && s.get(b));
    const std::string c = s.put(upload_of(25));  // 105 > 100: the oldest goes
    EXPECT_FALSE(s.get(a));
    EXPECT_TRUE(s.get(b) && s.get(c));
    EXPECT_EQ(s.total_bytes(), 65u);
    s.remove(b);
    const std::string d = s.put(upload_of(150));  // larger than the limit alone: kept, others go
    EXPECT_FALSE(s.get(c));
    EXPECT_TRUE(s.get(d));
    EXPECT_EQ(s.total_bytes(), 150u);
}

}  // namespace
}  // namespace hv::webapp
