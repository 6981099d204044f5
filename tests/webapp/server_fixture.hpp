// A real application server on a loopback port for the route tests, a client for it, and the
// steps of the upload flow as a browser takes them.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "webapp/app.hpp"

namespace hv::webapp::testing {

// The report folder lives in the system's temporary folder; each test run gets a temporary
// folder of its own, so runs never see each other's reports. Set before main, so before
// anything asks for the report folder.
inline const std::filesystem::path& private_tmp() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "hv_webapp_test.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        ::setenv("TMPDIR", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(private_tmp(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}
inline const bool tmp_is_private = !private_tmp().empty();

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

struct FilePart {
    std::string field, filename, bytes;
};

// A multipart POST of files (and plain fields: an empty file name and no content type).
inline httplib::Result post_files(const std::string& path, const std::vector<FilePart>& parts) {
    httplib::MultipartFormDataItems items;
    for (const auto& p : parts)
        items.push_back({p.field, p.bytes, p.filename, p.filename.empty() ? "" : "application/octet-stream"});
    return shared_server().client()->Post(path.c_str(), items);
}

// The posted fields of a form on a page as it stands (selected options, checked boxes,
// hidden and text values), found by its action.
inline httplib::Params form_fields(const std::string& html, const std::string& action) {
    httplib::Params out;
    const auto start = html.find("action=\"" + action + "\"");
    if (start == std::string::npos) return out;
    const std::string form = html.substr(start, html.find("</form>", start) - start);
    auto unescape = [](std::string s) {
        const std::pair<const char*, const char*> ents[] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
        for (const auto& [e, c] : ents)
            for (std::size_t p; (p = s.find(e)) != std::string::npos;) s.replace(p, std::strlen(e), c);
        return s;
    };
    static const std::regex input(R"re(<input type="(hidden|text|date|checkbox)"[^>]*?name="([^"]+)" value="([^"]*)"([^>]*)>)re");
    for (std::sregex_iterator it(form.begin(), form.end(), input), end; it != end; ++it) {
        const std::string type = (*it)[1], rest = (*it)[4];
        if (type == "checkbox" && rest.find("checked") == std::string::npos) continue;
        out.emplace(unescape((*it)[2]), unescape((*it)[3]));
    }
    static const std::regex select(R"re(<select id="[^"]*" name="([^"]+)"[^>]*>([\s\S]*?)</select>)re");
    static const std::regex selected(R"re(<option value="([^"]*)" selected>)re");
    for (std::sregex_iterator it(form.begin(), form.end(), select), end; it != end; ++it) {
        const std::string options = (*it)[2];
        std::smatch m;
        out.emplace(unescape((*it)[1]), std::regex_search(options, m, selected) ? unescape(m[1]) : "");
    }
    return out;
}

// Sets a field to one value, replacing whatever the form had.
inline void set_field(httplib::Params& fields, const std::string& name, const std::string& value) {
    fields.erase(name);
    fields.emplace(name, value);
}

}  // namespace hv::webapp::testing
