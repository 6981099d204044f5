/*
 * Pins the JSON form of an evaluation result: which keys appear, in what order, and with which
 * JSON types. Each test fills a record, passes it through public_dict and inspects the object that
 * comes out. Readers of that object depend on the defaults of a failed result, on internal fields
 * staying out and on whole-number parameters being written as integers.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

using namespace hv::core;

// Only the error text is supplied; the rest comes from the record's defaults. Unset values show as
// null, while empty collections keep their kind: rec_pass is an object and profiles an array.
TEST(Records, FailedResultKeepsEveryDefault) {
    EvalResult r = failed_result("No usable rows");
    Json j = public_dict(r);
    EXPECT_FALSE(j["ok"]);
    EXPECT_EQ(j["error"], "No usable rows");
    EXPECT_EQ(j["strategy_level"], "ok");
    EXPECT_TRUE(j["strategy_fit"]);
    EXPECT_EQ(j["engine"], "v2");
    EXPECT_EQ(j["firm"], "none");
    EXPECT_EQ(j["dd_fit"], "n/a");
    EXPECT_EQ(j["n_families"], 1);
    EXPECT_TRUE(j["trades_per_day_assumed"]);
    EXPECT_TRUE(j["firm_max_loss"].is_null());
    EXPECT_TRUE(j["calibrated_risk"].is_null());
    EXPECT_TRUE(j["alt"].is_null());
    EXPECT_EQ(j["report_id"], "");
    EXPECT_TRUE(j["rec_pass"].is_object() && j["rec_pass"].empty());
    EXPECT_TRUE(j["profiles"].is_array() && j["profiles"].empty());
}

TEST(Records, PublicFormHas62KeysAndNoInternalFields) {
    EvalResult r;
    r.ok = true;
    r._pca = std::vector<Point2>{{0.0, 1.0}};
    r._alt_label = 2;
    r.subscores.push_back({"landscape", "Landscape sampling", 50.0, "d"});
    r.checklist.push_back({"label", "pass", "detail"});
    r.params.push_back(ParamRec{.name = "Period", .recommended = 14.0, .is_integer = true});
    Json j = public_dict(r);
    // The size is taken before any lookup by key, because operator[] on a non-const JSON object
    // adds a missing key and would change the count.
    EXPECT_EQ(j.size(), 62u);
    for (auto& [key, value] : j.items()) EXPECT_NE(key.front(), '_') << key;
    // Key order is part of the format: keys follow insertion order, as sorting by name would put
    // "alt" ahead of "ok".
    EXPECT_EQ(j.begin().key(), "ok");
    EXPECT_EQ((--j.end()).key(), "calibrated_risk");
    EXPECT_EQ(j["subscores"][0].size(), 4u);
    EXPECT_EQ(j["checklist"][0].size(), 3u);
    EXPECT_EQ(j["params"][0].size(), 15u);  // the fields, with `note` last
    EXPECT_EQ((--j["params"][0].end()).key(), "note");
    // The 14.0 is held as a double; is_integer makes it come out as the JSON integer 14.
    EXPECT_TRUE(j["params"][0]["recommended"].is_number_integer());
}

TEST(Records, RealInputKeepsARealRecommendedValue) {
    ParamRec p{.name = "Lots", .recommended = 0.123456, .is_integer = false};
    EXPECT_TRUE(public_dict(p)["recommended"].is_number_float());
}

// Metadata adds one key to the usual 62, and its unset fields are left out instead of being
// written as null.
TEST(Records, ExportMetadataIsTheLastKeyWhenFound) {
    EvalResult r;
    r.export_metadata = ExportMetadata{.expert = "Simple", .symbol = "HK50", .period_end = "2015-08-28"};
    Json j = public_dict(r);
    EXPECT_EQ(j.size(), 63u);
    EXPECT_EQ((--j.end()).key(), "export_metadata");
    // Only what the file said, in field order.
    EXPECT_EQ(j["export_metadata"].dump(), R"({"expert":"Simple","symbol":"HK50","period_end":"2015-08-28"})");
}
