/*
 * Builds the command that opens a target and starts it, through ShellExecuteW on Windows and
 * posix_spawnp elsewhere. default_starter chooses between that real start and a log of the
 * argument vectors.
 */
#include "desktop/system_open.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace hv::desktop {

Argv system_open_argv(const std::string& target) {
#if defined(_WIN32) || defined(__APPLE__)
    return {"open", target};
#else
    return {"xdg-open", target};
#endif
}

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
    // The first call only measures; the second fills a string of that length.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

bool start_detached(const Argv& argv) {
    // Only the pair built by system_open_argv is accepted here, since "open" is a shell action and
    // not a program.
    if (argv.size() != 2 || argv[0] != "open") return false;
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(argv[1]).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;  // ShellExecute reports success with a value above 32
}

#else

bool start_detached(const Argv& argv) {
    if (argv.empty()) return false;
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the spawn call; the null after them ends
    // the list.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp reports a program that cannot be executed as an error of the call itself.
    if (posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) return false;
    // The pid is captured by value because this function returns while the child may still run. A
    // wait interrupted by a signal is repeated.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

#endif

Starter default_starter() {
    const char* log = std::getenv("HALVENOR_OPEN_LOG");
    if (!log || !*log) return start_detached;
    return [path = std::string(log)](const Argv& argv) {
        // Being static, the mutex is shared by all copies of this starter, so threads cannot mix
        // their lines.
        static std::mutex guard;
        std::lock_guard lock(guard);
        std::ofstream out(path, std::ios::app);
        out << nlohmann::json(argv).dump() << '\n';
        return bool(out.flush());
    };
}

}  // namespace hv::desktop
