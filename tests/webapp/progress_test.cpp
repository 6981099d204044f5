// The board of running analyses behind /progress/<token>, and the route that answers from it.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server_fixture.hpp"
#include "webapp/progress.hpp"

namespace hv::webapp {
namespace {

using evaluate::Stage;
using testing::shared_server;

// 32 lowercase hex digits, the shape the route accepts; the route test below gets 404 for
// departures from it.
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// An entry lives exactly as long as its Run: the constructor enters it at stage reading, and the
// end of the inner block removes it.
TEST(ProgressBoard, ShowsTheLatestStageWhileARunLasts) {
    ProgressBoard board;
    EXPECT_FALSE(board.current(TOKEN));
    {
        ProgressBoard::Run run(board, TOKEN);
        ASSERT_TRUE(board.current(TOKEN));
        EXPECT_EQ(board.current(TOKEN)->stage, Stage::reading);
        // The listener is a callable that writes the stage to the board. Only the last call shows:
        // after input_impact and then pdf, the board answers pdf.
        const evaluate::Progress listen = run.listener();
        listen(Stage::input_impact);
        listen(Stage::pdf);
        EXPECT_EQ(board.current(TOKEN)->stage, Stage::pdf);
        EXPECT_GE(board.current(TOKEN)->elapsed_s, 0.0);
        EXPECT_FALSE(board.current("ffffffffffffffffffffffffffffffff"));
    }
    EXPECT_FALSE(board.current(TOKEN)) << "a finished analysis leaves nothing behind";
}

TEST(ProgressBoard, TwoPostsOfOneTokenShareTheEntryUntilBothEnd) {
    ProgressBoard board;
    // Held by pointer so that the test can end this run at a chosen moment with reset(), after the
    // second one has gone out of scope.
    auto first = std::make_unique<ProgressBoard::Run>(board, TOKEN);
    {
        ProgressBoard::Run second(board, TOKEN);
        second.listener()(Stage::profiles);
        EXPECT_EQ(board.current(TOKEN)->stage, Stage::profiles);
    }
    ASSERT_TRUE(board.current(TOKEN)) << "the first post is still running";
    // The remaining run must still be able to update the shared entry, not merely keep it present.
    first->listener()(Stage::challenge);
    EXPECT_EQ(board.current(TOKEN)->stage, Stage::challenge);
    first.reset();
    EXPECT_FALSE(board.current(TOKEN));
}

TEST(ProgressRoute, AnswersTheRunningStageOfAToken) {
    auto client = shared_server().client();
    auto idle = client->Get("/progress/" + TOKEN);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->status, 200);
    EXPECT_EQ(nlohmann::json::parse(idle->body), nlohmann::json({{"running", false}}));
    // The address is polled while the answer changes, so a cached reply would freeze the display
    // at an old stage.
    EXPECT_EQ(idle->get_header_value("Cache-Control"), "no-store");

    // Registers a run directly on the board the route reads, so no analysis has to be under way.
    // It must stay in scope until the request below has been answered.
    ProgressBoard::Run run(progress_board(), TOKEN);
    run.listener()(Stage::input_impact);
    auto busy = client->Get("/progress/" + TOKEN);
    ASSERT_TRUE(busy);
    const auto body = nlohmann::json::parse(busy->body);
    EXPECT_EQ(body["running"], true);
    EXPECT_EQ(body["stage"], "input_impact");
    EXPECT_EQ(body["label"], "Measuring input impact");
    EXPECT_GE(body["elapsed"].get<double>(), 0.0);

    // A well-formed token that is not running gets 200 with running false, as above; a malformed
    // one gets 404. The four are too short, in capitals, one digit too long, and empty.
    for (const char* bad : {"/progress/0123", "/progress/0123456789ABCDEF0123456789ABCDEF",
                            "/progress/0123456789abcdef0123456789abcdef0", "/progress/"}) {
        auto res = client->Get(bad);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << bad;
    }
}

}  // namespace
}  // namespace hv::webapp
