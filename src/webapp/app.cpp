/*
 * Builds the local web server and runs it. create_app wires the request checks, the error answers
 * and the routes into an httplib server; app keeps one such server for the whole process, and
 * serve binds a server to the loopback address and blocks while it listens. Connections run on
 * detached threads that ThreadPerConnection counts, so its shutdown can wait for them.
 */
#include "webapp/app.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "webapp/guard.hpp"
#include "webapp/pages.hpp"
#include "webapp/progress.hpp"
#include "webapp/routes.hpp"
#include "webapp/settings.hpp"

namespace hv::webapp {

namespace {

// Every connection on a thread of its own, so a slow analysis never holds up a page load or
// the health check however many run at once. Shutting down waits for the open connections.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            // Counted before the thread starts, so shutdown cannot see zero while a connection is
            // still waiting to run.
            std::lock_guard lock(mutex_);
            ++running_;
        }
        std::thread([this, fn = std::move(fn)] {
            fn();
            // The lock is taken only after fn has finished, so connections do not block each
            // other. Notifying under it keeps shutdown from returning before notify_all has been
            // called.
            std::lock_guard lock(mutex_);
            if (--running_ == 0) idle_.notify_all();
        }).detach();
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long running_ = 0;
};

}  // namespace

const std::filesystem::path& report_dir() {
    // Runs once, even with concurrent first callers. If creating the folder throws, the static
    // stays unset and the next call tries again.
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / "halvenor_reports";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::unique_ptr<httplib::Server> create_app() {
    // Called for its side effect: the folder exists before the first request.
    report_dir();
    auto server = std::make_unique<httplib::Server>();
    // The server takes ownership of the raw pointer.
    server->new_task_queue = [] { return new ThreadPerConnection; };
    server->set_payload_max_length(MAX_BYTES);
    // Answers go out at once: with Nagle's algorithm a response written in two pieces waits for
    // the client's delayed acknowledgement, some 40 ms on every kept-alive request.
    server->set_tcp_nodelay(true);
    // Runs before a route is matched; Handled ends the request with the 403 already written.
    server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        return refuse_foreign(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
    });
    server->set_post_routing_handler(
        [](const httplib::Request&, httplib::Response& res) { add_security_headers(res); });
    server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413) {
            send_page(res, upload_page(TOO_LARGE));
            // send_page has just set the status to 200, so 413 must be put back after it.
            res.status = 413;
        }
        add_security_headers(res);
    });
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            // The client gets a fixed text; the exception's own message is not sent.
            res.status = 500;
            res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
            add_security_headers(res);
        });
    add_upload_routes(*server);
    add_report_route(*server);
    add_followup_routes(*server);
    add_progress_route(*server);
    return server;
}

httplib::Server& app() {
    static const std::unique_ptr<httplib::Server> the_app = create_app();
    return *the_app;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname reads the choice back. Closing the socket
    // releases the port, so another process can take it before the caller binds it.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool serve(httplib::Server& server, int port) {
    if (port == 0) {
        if (server.bind_to_any_port("127.0.0.1") < 0) return false;
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        return false;
    }
    return server.listen_after_bind();
}

}  // namespace hv::webapp
