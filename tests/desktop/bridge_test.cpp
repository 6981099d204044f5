/*
 * Checks which report ids and links a Bridge passes on to its starter, and how programs are really
 * started. The Bridge tests inject a starter that only records argument vectors, so a refusal
 * shows as a false result with nothing recorded. The start_detached tests run real programs and
 * look in /proc for children left behind, and the last test has default_starter write to a log
 * instead of starting anything.
 */
#include "desktop/bridge.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace hv::desktop {
namespace {

namespace fs = std::filesystem;

// A bridge whose starter records what it would start, on a report folder of the test's own.
struct RecordingBridge {
    // The process id keeps parallel test runs apart, but objects within one process share this
    // folder, so only one should live at a time: the destructor of one deletes the files of the
    // other.
    fs::path dir = fs::path(::testing::TempDir()) / ("hv_bridge_" + std::to_string(::getpid()));
    std::vector<Argv> started;
    // Read through the captured this on each call, so a test can change it after the bridge is
    // built.
    bool start_result = true;
    Bridge bridge{dir, [this](const Argv& argv) {
                      started.push_back(argv);
                      return start_result;
                  }};

    // The bridge member is built before this body runs, so it is given the folder before the
    // reports are in it.
    RecordingBridge() {
        fs::create_directories(dir);
        std::ofstream(dir / "TVX-HV-1A2B3C4D.pdf") << "%PDF-1.4\n";
        // Without this file the lower-case id would be refused merely for a missing report, and
        // the check on its form would go untested.
        std::ofstream(dir / "TVX-HV-1a2b3c4d.pdf") << "%PDF-1.4\n";
        fs::create_directories(dir / "TVX-HV-0000FFFF.pdf");  // a folder, not a report
    }
    ~RecordingBridge() { fs::remove_all(dir); }
};

TEST(OpenReport, StartsTheViewerOnTheReportFile) {
    RecordingBridge r;
    EXPECT_TRUE(r.bridge.open_report("TVX-HV-1A2B3C4D"));
    // An assertion that ends the test here, because started[0] on an empty vector would be
    // undefined.
    ASSERT_EQ(r.started.size(), 1u);
    EXPECT_EQ(r.started[0], system_open_argv((r.dir / "TVX-HV-1A2B3C4D.pdf").string()));
#if !defined(_WIN32) && !defined(__APPLE__)
    // Spells the command out, since the comparison above would also pass if system_open_argv
    // itself were wrong.
    EXPECT_EQ(r.started[0], (Argv{"xdg-open", (r.dir / "TVX-HV-1A2B3C4D.pdf").string()}));
#endif
}

TEST(OpenReport, RefusesWithoutStartingAnything) {
    const std::optional<std::string> cases[] = {
        "TVX-HV-1a2b3c4d",     // lower-case hexadecimal letters, although that file exists
        "TVX-HV-1A2B3C4",      // seven digits
        "TVX-HV-1A2B3C4D0",    // nine digits
        "TVX-HV-1A2B3C4G",     // not hexadecimal
        "tvx-hv-1A2B3C4D",     // prefix in lower case
        " TVX-HV-1A2B3C4D",    // surrounded by more text
        "../TVX-HV-1A2B3C4D",  // a path
        "TVX-HV-0A1B2C3D",     // well formed, but no such report
        "TVX-HV-0000FFFF",     // a folder of that name is not a report
        "",                    // empty
        std::nullopt,          // absent
    };
    for (const auto& id : cases) {
        // A fresh object per id, so a start recorded for one case cannot show up in the next.
        RecordingBridge r;
        EXPECT_FALSE(r.bridge.open_report(id)) << id.value_or("(absent)");
        EXPECT_TRUE(r.started.empty()) << id.value_or("(absent)");
    }
}

TEST(OpenReport, AViewerThatCannotStartGivesFalse) {
    RecordingBridge r;
    r.start_result = false;
    EXPECT_FALSE(r.bridge.open_report("TVX-HV-1A2B3C4D"));
    // The report exists and its id is valid, so false can only come from the starter; open_report
    // has to turn the exception into that result.
    Bridge throwing{r.dir, [](const Argv&) -> bool { throw std::runtime_error("no viewer"); }};
    EXPECT_FALSE(throwing.open_report("TVX-HV-1A2B3C4D"));
}

TEST(OpenUrl, OpensOnlyTheMakersSite) {
    const std::string site = ALLOWED_LINK_PREFIX;
    // The cases below are built from this prefix, so the test stops if it is not https plus the
    // site's name.
    ASSERT_EQ(site, std::string("https://") + report::WEBSITE);
    struct Case {
        std::optional<std::string> url;
        bool opened;
    };
    // After the prefix, an accepted link has nothing, '/', '?' or '#'. A '.', a letter, '@' or ':'
    // there changes the host or port and is refused.
    const Case cases[] = {
        {site, true},
        {site + "/", true},
        {site + "/guide/out-of-sample", true},
        {site + "?ref=app", true},
        {site + "#contact", true},
        {site + ".evil.example/", false},  // a host that merely begins with the site's name
        {site + "evil.example", false},
        {site + "@evil.example/", false},  // the site as a user name of another host
        {site + ":8443/", false},
        {"http://" + std::string(report::WEBSITE) + "/", false},  // not the site's scheme
        {"https://evil.example/?" + site, false},
        {"https://evil.example/", false},
        {"javascript:alert(1)", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        RecordingBridge r;
        EXPECT_EQ(r.bridge.open_url(c.url), c.opened) << c.url.value_or("(absent)");
        if (c.opened) {
            ASSERT_EQ(r.started.size(), 1u);
            EXPECT_EQ(r.started[0], system_open_argv(*c.url));
        } else {
            EXPECT_TRUE(r.started.empty()) << c.url.value_or("(absent)");
        }
    }
}

TEST(OpenUrl, ABrowserThatCannotStartGivesFalse) {
    RecordingBridge r;
    r.start_result = false;
    EXPECT_FALSE(r.bridge.open_url(ALLOWED_LINK_PREFIX + "/"));
}

// The children of this process still in the process table: running ones, and exited ones that
// were not reaped (zombies).
int children_left() {
    int children = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process folders have all-digit names; this skips entries such as "self" and "meminfo".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The program name stands in parentheses and may itself hold spaces or ')', so the fields
        // are read after the last one. From "812 (a) b) S 640" that leaves " S 640": state S,
        // parent 640.
        const auto close = text.rfind(')');
        // A process that ended after the listing leaves no text to read and is passed over.
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
            ++children;
    }
    return children;
}

TEST(StartDetached, StartsWithoutWaitingAndLeavesNoZombie) {
    const fs::path marker = fs::path(::testing::TempDir()) / ("hv_started_" + std::to_string(::getpid()));
    // A marker left by an earlier run with the same process id would make the later check pass
    // falsely.
    fs::remove(marker);
    // The argument reaches the program as one argument, untouched by any shell.
    ASSERT_TRUE(start_detached({"touch", marker.string()}));
    // A non-zero exit status still counts as started.
    ASSERT_TRUE(start_detached({"sh", "-c", "exit 3"}));
    // The program true ignores its argument, but a shell given the joined text would run touch and
    // create the "_shell" file.
    ASSERT_TRUE(start_detached({"true", "; touch " + marker.string() + "_shell"}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The programs may still be running at this point, so this polls; the deadline makes an
    // unreaped child a failure instead of a hang.
    while (children_left() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(children_left(), 0) << "a started program was left unreaped";
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(marker.string() + "_shell"));
    fs::remove(marker);
}

TEST(StartDetached, AProgramThatDoesNotExistGivesFalse) {
    EXPECT_FALSE(start_detached({"halvenor-no-such-viewer-program"}));
    // An empty argument vector names no program and gives false as well.
    EXPECT_FALSE(start_detached({}));
}

TEST(DefaultStarter, RecordsInsteadOfStartingWhenAskedTo) {
    const fs::path log = fs::path(::testing::TempDir()) / ("hv_open_log_" + std::to_string(::getpid()));
    fs::remove(log);
    ::setenv("HALVENOR_OPEN_LOG", log.c_str(), 1);
    // Made while the variable is set and used after it is unset, so the starter must keep the log
    // path from its creation.
    const Starter start = default_starter();
    ::unsetenv("HALVENOR_OPEN_LOG");
    // True for a program that does not exist shows that nothing was started; the space and the
    // quote test the log's escaping.
    EXPECT_TRUE(start({"halvenor-no-such-viewer-program", "a b", "c\"d"}));
    EXPECT_TRUE(start({"xdg-open", "/tmp/x.pdf"}));
    std::ifstream in(log);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // Each call adds one line holding a JSON array, in call order.
    EXPECT_EQ(nlohmann::json::parse(first), nlohmann::json({"halvenor-no-such-viewer-program", "a b", "c\"d"}));
    EXPECT_EQ(nlohmann::json::parse(second), nlohmann::json({"xdg-open", "/tmp/x.pdf"}));
    fs::remove(log);
}

}  // namespace
}  // namespace hv::desktop
