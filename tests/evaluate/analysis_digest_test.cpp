// The whole analysis of generated exports, pinned by a digest of its JSON: reading, profiles,
// recommendation, scores, simulations and the out-of-sample comparison may be made faster, but
// every figure must stay as it was. The report id and creation time are the only fields left
// out, because they change on every run.
//
// When a change is MEANT to alter results, the failing case prints the new digest; replace the
// old one only together with an explanation in the commit message of what changed and why.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluate/analysis.hpp"
#include "evaluate/forward_export_fixture.hpp"
#include "gen/generator.hpp"

namespace {

using hv::gen::Format;
using hv::gen::GenOptions;

struct Case {
  const char* name;
  Format format;
  GenOptions options;
  bool with_oos;  // a second run of the same grid as the out-of-sample export
  std::uint64_t digest;
};

GenOptions options(std::uint64_t seed, std::size_t passes, int inputs) {
  GenOptions o;
  o.seed = seed;
  o.passes = passes;
  o.inputs = inputs;
  return o;
}

GenOptions with(GenOptions o, void (*edit)(GenOptions&)) {
  edit(o);
  return o;
}

std::string export_bytes(const GenOptions& o, Format format) {
  std::ostringstream out;
  hv::gen::write_export(o, format, out);
  return out.str();
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : text) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

// The public JSON of an analysis without its report id and creation time.
std::string stable_json(const hv::evaluate::AnalysisRequest& request) {
  hv::core::Json out = hv::evaluate::public_dict(hv::evaluate::analyze(request));
  EXPECT_EQ(out["result"]["ok"], true) << out["result"]["error"];
  out["result"].erase("report_id");
  out["result"].erase("created_utc");
  return out.dump(-1, ' ', false, hv::core::Json::error_handler_t::replace);
}

std::string analysis_json(const Case& c) {
  hv::evaluate::AnalysisRequest request;
  const std::string bytes = export_bytes(c.options, c.format);
  request.bytes = bytes;
  request.filename = std::string("export") + std::string(hv::gen::extension(c.format));
  std::string oos_bytes;
  if (c.with_oos) {
    GenOptions later = c.options;
    later.seed += 100;  // the same grid of inputs, other results
    oos_bytes = export_bytes(later, c.format);
    request.oos = hv::evaluate::OosUpload{oos_bytes, "later.csv"};
  }
  return stable_json(request);
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"csv_8_inputs", Format::csv, options(7, 6000, 8), false, 9863721074417779695ull},
      {"csv_many_passes", Format::csv, options(3, 20000, 5), false, 2751049277167827597ull},
      {"csv_few_distinct", Format::csv,
       with(options(11, 3000, 4), [](GenOptions& o) { o.distinct = 40; }), false, 9379701536146204854ull},
      {"csv_no_sharpe_win_rate", Format::csv,
       with(options(5, 4000, 6),
            [](GenOptions& o) {
              o.drop_columns = {"Sharpe Ratio"};
              o.win_rate = true;
            }),
       false, 849427648691493627ull},
      {"tsv_constant_inputs", Format::tsv,
       with(options(9, 4000, 5), [](GenOptions& o) { o.constant = 2; }), false, 12354856327346522189ull},
      {"spreadsheetml", Format::xml, with(options(13, 4000, 6), [](GenOptions& o) { o.ss_index = true; }),
       false, 12723521463108325488ull},
      {"xlsx", Format::xlsx, options(17, 4000, 6), false, 13887419878373069120ull},
      {"html", Format::html, options(19, 3000, 5), false, 18325387104495206493ull},
      {"mt4_html", Format::mt4_html, options(23, 3000, 5), false, 12614620764617220209ull},
      {"mt4_text", Format::mt4_text, options(29, 3000, 5), false, 16141889397658097041ull},
      {"csv_with_later_run", Format::csv, options(31, 5000, 5), true, 8535105880590145382ull},
  };
  return all;
}

// gtest prints a failing parameter by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AnalysisDigest : public ::testing::TestWithParam<Case> {};

TEST_P(AnalysisDigest, WholeResultIsUnchanged) {
  const Case& c = GetParam();
  const std::string json = analysis_json(c);
  EXPECT_EQ(fnv1a(json), c.digest) << c.name << ": new digest " << fnv1a(json) << "ull";
}

INSTANTIATE_TEST_SUITE_P(GeneratedExports, AnalysisDigest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// A forward-tested export: the in-sample ranking against the forward results is measured too.
TEST(AnalysisDigest, ForwardTestedExportIsUnchanged) {
  const std::string bytes = hv::evaluate::testing::forward_export(800);
  hv::evaluate::AnalysisRequest request;
  request.bytes = bytes;
  request.filename = "forward.xml";
  const std::string json = stable_json(request);
  ASSERT_NE(json.find("\"walk_forward\""), std::string::npos);
  EXPECT_EQ(fnv1a(json), 18391021650012563371ull) << "new digest " << fnv1a(json) << "ull";
}

}  // namespace
