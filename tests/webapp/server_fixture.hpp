// A real application server on a loopback port for the route tests, and a client for it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "webapp/app.hpp"

namespace hv::webapp::testing {

class AppServer {
public:
    AppServer() : server_(create_app()) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~AppServer() {
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // A client of this server with generous timeouts: an analysis may take a few seconds.
    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_read_timeout(std::chrono::seconds(120));
        c->set_write_timeout(std::chrono::seconds(120));
        return c;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;
};

// One server for every test of an executable: starting one per test would only slow them.
inline AppServer& shared_server() {
    static AppServer server;
    return server;
}

}  // namespace hv::webapp::testing
