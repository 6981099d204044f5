/*
 * Tracks the running analyses in one map from token to entry, which request threads share under a
 * mutex. A Run joins or creates its token's entry, its listener writes the stage, and its
 * destructor gives the entry up. A poll takes a copied snapshot under the same lock and builds its
 * JSON after the lock is released.
 */
#include "webapp/progress.hpp"

#include "core/records.hpp"

namespace hv::webapp {

ProgressBoard::Run::Run(ProgressBoard& board, std::string token)
    : board_(board), token_(std::move(token)) {
    std::lock_guard lock(board_.mutex_);
    Entry& e = board_.entries_[token_];
    // Only the first run sets the stage and the clock. A second one raises runs from 1 to 2 and
    // leaves both, so elapsed time counts from the earlier start.
    if (e.runs++ == 0) {
        e.stage = evaluate::Stage::reading;
        e.start = std::chrono::steady_clock::now();
    }
}

ProgressBoard::Run::~Run() {
    std::lock_guard lock(board_.mutex_);
    auto it = board_.entries_.find(token_);
    if (it != board_.entries_.end() && --it->second.runs == 0) board_.entries_.erase(it);
}

evaluate::Progress ProgressBoard::Run::listener() {
    // The callback captures this, so the Run must outlive every call to it.
    return [this](evaluate::Stage stage) {
        std::lock_guard lock(board_.mutex_);
        auto it = board_.entries_.find(token_);
        if (it != board_.entries_.end()) it->second.stage = stage;
    };
}

std::optional<ProgressBoard::Snapshot> ProgressBoard::current(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(token);
    if (it == entries_.end()) return std::nullopt;
    // A steady clock keeps the elapsed time from jumping when the system time is changed.
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - it->second.start;
    return Snapshot{it->second.stage, elapsed.count()};
}

ProgressBoard& progress_board() {
    static ProgressBoard board;
    return board;
}

std::string progress_json(const std::optional<ProgressBoard::Snapshot>& snapshot) {
    core::Json body = {{"running", snapshot.has_value()}};
    if (snapshot) {
        body["stage"] = std::string(evaluate::stage_key(snapshot->stage));
        body["label"] = std::string(evaluate::stage_label(snapshot->stage));
        body["elapsed"] = snapshot->elapsed_s;
    }
    return body.dump();
}

void add_progress_route(httplib::Server& server) {
    server.Get(R"(/progress/([0-9a-f]{32}))",
               [](const httplib::Request& req, httplib::Response& res) {
                   // Without this a browser could answer a later poll from its cache and show an
                   // old stage.
                   res.set_header("Cache-Control", "no-store");
                   res.set_content(progress_json(progress_board().current(req.matches[1])),
                                   "application/json");
               });
}

}  // namespace hv::webapp
