// Runs one ml kernel on data given as JSON on stdin and prints its result as JSON, so that the
// oracle script can compare it with NumPy, SciPy and scikit-learn on the same data.
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/correlation.hpp"
#include "ml/forest.hpp"
#include "ml/kmeans.hpp"
#include "ml/pca.hpp"
#include "ml/permutation.hpp"
#include "ml/scaler.hpp"
#include "ml/silhouette.hpp"
#include "ml/stats.hpp"

using hv::ml::Matrix;
using nlohmann::json;

namespace {

// Values are stored row after row, with the width taken from the first row: [[1,2],[3,4]] gives 2
// rows, 2 columns and data 1, 2, 3, 4.
Matrix to_matrix(const json& rows) {
  Matrix m;
  m.rows = rows.size();
  // An empty array has no rows[0] to read, so it becomes a 0 by 0 matrix.
  m.cols = m.rows ? rows[0].size() : 0;
  m.data.reserve(m.rows * m.cols);
  for (const auto& row : rows) {
    // Checked before the row is appended; a short or long row would shift every later value away
    // from its row and column.
    if (row.size() != m.cols) throw std::invalid_argument("ragged matrix");
    for (const auto& v : row) m.data.push_back(v.get<double>());
  }
  return m;
}

// The inverse of to_matrix. Starting from json::array() makes a matrix without rows print as []
// and not as null.
json from_matrix(const Matrix& m) {
  json rows = json::array();
  for (std::size_t r = 0; r < m.rows; ++r) {
    const auto row = m.row(r);
    rows.push_back(std::vector<double>(row.begin(), row.end()));
  }
  return rows;
}

// A key absent from p keeps the default that ForestOptions sets, so {} fits with the library's own
// settings.
hv::ml::ForestOptions forest_options(const json& p) {
  hv::ml::ForestOptions o;
  o.n_estimators = p.value("n_estimators", o.n_estimators);
  o.min_samples_leaf = p.value("min_samples_leaf", o.min_samples_leaf);
  o.max_features = p.value("max_features", o.max_features);
  o.max_samples = p.value("max_samples", o.max_samples);
  o.random_state = p.value("random_state", o.random_state);
  return o;
}

// Required inputs are read with at(), which throws when the key is missing, and optional ones with
// value(); main turns a throw into a failed exit.
json run(const json& in) {
  const std::string op = in.at("op");
  if (op == "percentiles") {
    const auto v = in.at("values").get<std::vector<double>>();
    const auto q = in.at("q").get<std::vector<double>>();
    return {{"percentiles", hv::ml::percentiles(v, q)}, {"median", hv::ml::median(v)},
            {"mean", hv::ml::mean(v)}, {"pstdev", hv::ml::pstdev(v)}};
  }
  if (op == "rank") return {{"rank", hv::ml::percentile_rank(in.at("values").get<std::vector<double>>())}};
  if (op == "scale") return {{"scaled", from_matrix(hv::ml::standard_scale(to_matrix(in.at("X"))))}};
  if (op == "silhouette") {
    const auto labels = in.at("labels").get<std::vector<int>>();
    return {{"score", hv::ml::silhouette_score(to_matrix(in.at("X")), labels)}};
  }
  if (op == "pca") {
    const auto r = hv::ml::pca(to_matrix(in.at("X")), in.value("n_components", 2));
    // No decomposition is a result to compare, not an error: it is printed as ok false and the
    // exit status stays 0.
    if (!r) return {{"ok", false}};
    return {{"ok", true}, {"projected", from_matrix(r->projected)},
            {"components", from_matrix(r->components)}, {"explained_variance", r->explained_variance}};
  }
  if (op == "kmeans") {
    hv::ml::KMeansOptions o;
    o.n_clusters = in.at("n_clusters");
    o.n_init = in.value("n_init", o.n_init);
    o.random_state = in.value("random_state", o.random_state);
    const auto r = hv::ml::kmeans(to_matrix(in.at("X")), o);
    return {{"inertia", r.inertia}, {"labels", r.labels}, {"centers", from_matrix(r.centers)}, {"n_iter", r.n_iter}};
  }
  if (op == "forest") {
    const auto y = in.at("y").get<std::vector<double>>();
    // The params object must be present, though it may be empty.
    const auto forest = hv::ml::fit_forest(to_matrix(in.at("X")), y, forest_options(in.at("params")));
    return {{"predicted", hv::ml::predict(forest, to_matrix(in.at("X_test")))}};
  }
  if (op == "permutation") {
    const auto y = in.at("y").get<std::vector<double>>();
    const auto forest = hv::ml::fit_forest(to_matrix(in.at("X")), y, forest_options(in.at("params")));
    hv::ml::PermutationOptions po;
    // The only permutation option the input can set; the others keep their defaults.
    po.n_repeats = in.value("n_repeats", po.n_repeats);
    const auto y_eval = in.at("y_eval").get<std::vector<double>>();
    const auto r = hv::ml::permutation_importance(forest, to_matrix(in.at("X_eval")), y_eval, po);
    return {{"importances_mean", r.importances_mean}, {"baseline", r.baseline}};
  }
  if (op == "spearman") {
    const auto x = in.at("x").get<std::vector<double>>();
    const auto y = in.at("y").get<std::vector<double>>();
    const auto r = hv::ml::spearman(x, y);
    if (!r) return {{"rho", nullptr}, {"p", nullptr}};
    // The p-value can be absent while rho is present, so it gets its own null.
    return {{"rho", r->rho}, {"p", r->p_value ? json(*r->p_value) : json(nullptr)}};
  }
  throw std::invalid_argument("unknown op: " + op);
}

}  // namespace

int main() {
  try {
    const json in = json::parse(std::cin);
    // The whole text is built before anything is written, so a failing kernel leaves stdout empty.
    // The arguments ask for a single line without indentation and replace invalid UTF-8 where dump
    // would otherwise throw; NaN and infinities are printed as null.
    std::cout << run(in).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
  } catch (const std::exception& e) {
    // Errors go to stderr, so stdout carries nothing but JSON.
    std::cerr << "ml_oracle_tool: " << e.what() << "\n";
    return 1;
  }
}
