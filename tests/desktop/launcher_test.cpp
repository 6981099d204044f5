#include "desktop/launcher.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/child_process.hpp"
#include "desktop/system_open.hpp"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using testing::Child;

bool can_bind_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST(FreePort, GivesABindableLoopbackPort) {
    const int port = _free_port();
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    EXPECT_TRUE(can_bind_loopback(port));
}

// A folder of the test's own that the launched program takes as its temporary directory, so
// its reports and open log stay apart from other runs.
struct LaunchFolder {
    fs::path dir = fs::path(::testing::TempDir()) / ("hv_launch_" + std::to_string(::getpid()));
    LaunchFolder() { fs::create_directories(dir); }
    ~LaunchFolder() { fs::remove_all(dir); }
    fs::path open_log() const { return dir / "opened.jsonl"; }
};

// The address in the launcher's "running at" line.
std::string address_in(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/)")) ? m.str(0) : "";
}

TEST(Launcher, WithoutADisplayServesThePagesToTheBrowser) {
    LaunchFolder folder;
    Child halvenor({HV_BINARY_DIR "/halvenor"}, {{"DISPLAY", std::nullopt},
                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                 {"TMPDIR", folder.dir.string()},
                                                 {"HALVENOR_OPEN_LOG", folder.open_log().string()}});
    ASSERT_TRUE(halvenor.started());
    const auto running = halvenor.line_with("running at");
    ASSERT_TRUE(running) << halvenor.output();
    const std::string address = address_in(*running);
    ASSERT_FALSE(address.empty()) << *running;
    // It says in one line, before the address, why the pages go to the browser.
    const std::string& out = halvenor.output();
    const std::string why = out.substr(0, out.find('\n'));
    EXPECT_NE(why.find(HV_HAVE_WEBKIT ? "No display" : "no desktop window"), std::string::npos) << out;
    EXPECT_NE(why.find("default web browser"), std::string::npos) << out;

    httplib::Client client(address.substr(0, address.size() - 1));
    const auto page = client.Get("/");
    ASSERT_TRUE(page) << "no answer at " << address;
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("action=\"/inspect\""), std::string::npos);
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(nlohmann::json::parse(health->body).at("reports_dir").get<std::string>(),
              (folder.dir / "halvenor_reports").string());

    // The default browser was asked to open that address, with an argument vector.
    ASSERT_TRUE(halvenor.line_with("Ctrl+C"));
    std::ifstream log(folder.open_log());
    std::string opened;
    ASSERT_TRUE(std::getline(log, opened));
    EXPECT_EQ(nlohmann::json::parse(opened), nlohmann::json(system_open_argv(address)));
}

}  // namespace
}  // namespace hv::desktop
