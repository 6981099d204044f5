// Reader code run in a forked child under an address-space limit, so a reader that regresses to
// gigabytes fails its test instead of exhausting the machine.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

namespace hv::ingest::testing {

// Bytes of address space this process holds now.
inline std::size_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Lets this process's address space grow by `extra` bytes at most from here on.
inline void limit_address_space(std::size_t extra) {
    const rlim_t limit = address_space_in_use() + extra;
    const rlimit as{limit, limit};
    ::setrlimit(RLIMIT_AS, &as);
}

struct ChildResult {
    std::string output;  // what the child's function returned, or as much as it wrote
    int signal = 0;      // the signal that ended the child; 0 when it exited
};

// Runs `fn` in a forked child (which may set its own limits first) and returns its text.
inline ChildResult in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return {"no pipe"};
    const pid_t pid = ::fork();
    if (pid < 0) return {"no fork"};
    if (pid == 0) {
        ::close(fds[0]);
        const std::string result = fn();
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult r;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

}  // namespace hv::ingest::testing
