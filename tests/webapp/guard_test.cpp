// The application answers only to its own loopback address and its own pages.
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server_fixture.hpp"
#include "webapp/guard.hpp"

namespace hv::webapp {
namespace {

using testing::shared_server;

TEST(Health, AnswersOkWithTheReportFolder) {
    auto res = shared_server().client()->Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["ok"], true);
    // The folder is compared with report_dir() as this process sees it, which works because the
    // server runs inside the test process.
    EXPECT_EQ(body["reports_dir"], report_dir().string());
    EXPECT_TRUE(std::filesystem::is_directory(report_dir()));
}

TEST(Guard, RefusesHostsOtherThanItsOwnAddress) {
    const int port = shared_server().port();
    // An accepted Host includes the port, so the table is built from the port the server really
    // listens on.
    const std::string p = std::to_string(port);
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + p, 200},
        {"localhost:" + p, 200},
        {"evil.example:" + p, 403},           // a foreign name resolved to the loopback address
        {"127.0.0.1", 403},                   // no port
        {"127.0.0.1:" + std::to_string(port + 1), 403},
        {"localhost.evil.example:" + p, 403},
        {"", 403},
    };
    for (const auto& c : cases) {
        auto cli = shared_server().client();
        // An explicit Host header replaces the one httplib would derive from the address. The
        // connection still reaches the real server while the claimed name varies from row to row.
        httplib::Headers h = {{"Host", c.host}};
        auto res = cli->Get("/health", h);
        ASSERT_TRUE(res) << c.host;
        EXPECT_EQ(res->status, c.status) << "Host: " << c.host;
        if (c.status == 403) {
            // A refusal must not disclose the health data along with its status.
            EXPECT_EQ(res->body.find("reports_dir"), std::string::npos);
        }
    }
}

TEST(Guard, RefusesPostsFromAnotherOrigin) {
    const std::string own = shared_server().origin();
    struct Case {
        std::string origin;  // empty: no Origin header
        bool refused;
    };
    // The last row begins with the correct origin, so a comparison by prefix would let it through.
    // The text "null" is what browsers send for an opaque origin, such as a sandboxed frame.
    const Case cases[] = {
        {"", false},
        {own, false},
        {"http://localhost:" + std::to_string(shared_server().port()), true},  // not the Host used
        {"http://evil.example", true},
        {"null", true},
        {own + ".evil.example", true},
    };
    for (const auto& c : cases) {
        httplib::Headers h;
        if (!c.origin.empty()) h.emplace("Origin", c.origin);
        // "pf=abc" keeps accepted posts cheap: a value that is not a number is answered with a
        // redirect before anything is simulated. Only 403 therefore counts as refused.
        auto res = shared_server().client()->Post("/simulate", h, "pf=abc", "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << c.origin;
        EXPECT_EQ(res->status == 403, c.refused) << c.origin << " answered " << res->status;
    }
}

// With 'none' as the default, a kind of resource loads only if the policy names it, hence the
// separate entry for scripts. Without unsafe-inline, browsers ignore inline scripts and styles, so
// markup that relied on them would silently stop working; the checks on the body guard against
// that.
TEST(Guard, EveryPageCarriesAStrictContentPolicy) {
    auto res = shared_server().client()->Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string csp = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
    // Nothing on the page comes from elsewhere, and no script or style is inline.
    EXPECT_EQ(res->body.find("src=\"http"), std::string::npos);
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
    EXPECT_EQ(res->body.find("<style"), std::string::npos);
    EXPECT_EQ(res->body.find(" style="), std::string::npos);
}

}  // namespace
}  // namespace hv::webapp
