// The stage of every analysis that is running for an upload token, for `/progress/<token>`:
// the mapping page polls it while its form post is pending.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "evaluate/progress.hpp"

namespace hv::webapp {

class ProgressBoard {
  public:
    struct Snapshot {
        evaluate::Stage stage;
        double elapsed_s;  // since the analysis began
    };

    // Marks an analysis for `token` as running from now until the Run ends; its `listener`
    // records each stage. Two runs of one token share the entry, which shows the latest stage
    // either of them reached and lasts until both end.
    class Run {
      public:
        Run(ProgressBoard& board, std::string token);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        evaluate::Progress listener();

      private:
        ProgressBoard& board_;
        std::string token_;
    };

    // The stage of the token's running analysis, or nullopt when none runs.
    std::optional<Snapshot> current(const std::string& token) const;

  private:
    struct Entry {
        evaluate::Stage stage = evaluate::Stage::reading;
        std::chrono::steady_clock::time_point start;
        int runs = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// The process's board, shared by `/report` and `/progress`.
ProgressBoard& progress_board();

// The body `/progress/<token>` answers: {"running": false}, or {"running": true, "stage": key,
// "label": label, "elapsed": seconds}.
std::string progress_json(const std::optional<ProgressBoard::Snapshot>& snapshot);

// `/progress/<token>`: the JSON above for a token of 32 lower-case hexadecimal digits; any
// other path answers 404.
void add_progress_route(httplib::Server& server);

}  // namespace hv::webapp
