"""Compares the ml kernels (through ml_oracle_tool) with NumPy, pandas and scikit-learn."""
import json
import os
import subprocess
import sys
import unittest

# Keep the reference libraries to two threads: the suite must stay quick on small CI machines.
os.environ.setdefault("OMP_NUM_THREADS", "2")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "2")

import numpy as np  # noqa: E402
import pandas as pd
from sklearn.cluster import KMeans
from sklearn.datasets import make_blobs, make_friedman1
from sklearn.decomposition import PCA
from sklearn.ensemble import RandomForestRegressor
from sklearn.inspection import permutation_importance
from sklearn.metrics import r2_score, silhouette_score
from sklearn.preprocessing import StandardScaler

TOOL = None


def run(op, **payload):
    payload["op"] = op
    for key, value in payload.items():
        if isinstance(value, np.ndarray):
            payload[key] = value.tolist()
    done = subprocess.run([TOOL], input=json.dumps(payload), capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"tool failed for {op}: {done.stderr}")
    return json.loads(done.stdout)


class Statistics(unittest.TestCase):
    def test_percentiles_median_mean_std(self):
        rng = np.random.default_rng(1)
        qs = [0, 1, 12.5, 25, 33.3, 50, 75, 90, 99.9, 100]
        cases = [
            np.array([3.5]),
            np.array([2.0, -1.0]),
            rng.normal(size=7),
            np.round(rng.normal(size=100), 1),  # many ties
            rng.lognormal(size=1001) * 1e6,
        ]
        for values in cases:
            got = run("percentiles", values=values, q=qs)
            np.testing.assert_allclose(got["percentiles"], np.percentile(values, qs), rtol=1e-12, atol=1e-9)
            self.assertAlmostEqual(got["median"], float(np.median(values)), delta=1e-9 * max(1, abs(np.median(values))))
            self.assertAlmostEqual(got["mean"], float(np.mean(values)), delta=1e-9 * max(1, abs(np.mean(values))))
            self.assertAlmostEqual(got["pstdev"], float(np.std(values)), delta=1e-9 * max(1, np.std(values)))

    def test_percentile_ranks_average_ties(self):
        rng = np.random.default_rng(2)
        cases = [
            np.array([1.2, 1.5, 1.5]),
            np.array([5.0, 5.0, 5.0, 5.0]),
            rng.integers(0, 6, size=50).astype(float),
            rng.normal(size=200),
        ]
        for values in cases:
            got = run("rank", values=values)["rank"]
            want = pd.Series(values).rank(pct=True, method="average").to_numpy()
            np.testing.assert_allclose(got, want, rtol=0, atol=1e-12)


class RankCorrelation(unittest.TestCase):
    def test_spearman_and_p_value_match_scipy(self):
        from scipy.stats import spearmanr

        rng = np.random.default_rng(5)
        cases = []
        for rho, n in [(0.9, 400), (0.5, 200), (0.0, 150), (-0.5, 60), (0.3, 12), (0.99, 3000)]:
            x = rng.normal(size=n)
            y = rho * x + np.sqrt(1 - rho * rho) * rng.normal(size=n)
            cases.append((x, y))
        cases.append((np.round(rng.normal(size=80), 0), np.round(rng.normal(size=80), 0)))  # many ties
        cases.append((np.arange(5.0), np.arange(5.0)[::-1]))  # perfect reversal
        for x, y in cases:
            got = run("spearman", x=x, y=y)
            want = spearmanr(x, y)
            self.assertAlmostEqual(got["rho"], float(want.correlation), delta=1e-12)
            self.assertAlmostEqual(got["p"], float(want.pvalue), delta=1e-10 + 1e-8 * float(want.pvalue))

    def test_constant_side_has_no_correlation(self):
        got = run("spearman", x=[1.0, 2.0, 3.0, 4.0], y=[2.0, 2.0, 2.0, 2.0])
        self.assertIsNone(got["rho"])


class Scaling(unittest.TestCase):
    def test_matches_standard_scaler_with_constant_columns(self):
        rng = np.random.default_rng(3)
        x = rng.normal(size=(300, 5)) * [1, 10, 1e-3, 1, 1e4] + [0, 5, 2, 1e6, -3]
        x[:, 3] = 0.1  # constant, with a mean that does not divide exactly
        x = np.column_stack([x, np.full(300, 7.0)])
        got = np.array(run("scale", X=x)["scaled"])
        want = StandardScaler().fit_transform(x)
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)


class Silhouette(unittest.TestCase):
    def test_matches_sklearn(self):
        x, labels = make_blobs(n_samples=600, centers=4, n_features=3, cluster_std=2.5, random_state=4)
        rng = np.random.default_rng(4)
        noisy = labels.copy()
        noisy[rng.choice(600, 60, replace=False)] = rng.integers(0, 4, 60)
        singleton = noisy.copy()
        singleton[0] = 9  # a cluster of one scores 0
        for lab in (labels, noisy, singleton, rng.integers(0, 2, 600)):
            got = run("silhouette", X=x, labels=lab)["score"]
            self.assertAlmostEqual(got, silhouette_score(x, lab), delta=1e-9)


class Projection(unittest.TestCase):
    def test_matches_pca_up_to_sign(self):
        rng = np.random.default_rng(5)
        base = rng.normal(size=(400, 6))
        mix = rng.normal(size=(6, 6))
        x = StandardScaler().fit_transform(base @ mix)
        got = run("pca", X=x)
        self.assertTrue(got["ok"])
        ours = np.array(got["projected"])
        ref = PCA(n_components=2, svd_solver="full").fit(x)
        theirs = ref.transform(x)
        for c in range(2):
            sign = np.sign(ours[:, c] @ theirs[:, c])
            np.testing.assert_allclose(ours[:, c], sign * theirs[:, c], rtol=0, atol=1e-9)
        np.testing.assert_allclose(got["explained_variance"], ref.explained_variance_, rtol=1e-9)

    def test_single_column_cannot_be_projected(self):
        self.assertFalse(run("pca", X=np.arange(10.0).reshape(10, 1))["ok"])


class Clustering(unittest.TestCase):
    def test_inertia_within_one_percent_of_sklearn(self):
        blobs, _ = make_blobs(n_samples=3000, centers=5, n_features=6, cluster_std=1.5, random_state=6)
        uniform = np.random.default_rng(6).uniform(size=(2000, 4))
        skewed = StandardScaler().fit_transform(np.random.default_rng(7).lognormal(size=(1500, 6)))
        for x, k in ((blobs, 5), (blobs, 3), (uniform, 4), (skewed, 5), (skewed, 2)):
            got = run("kmeans", X=x, n_clusters=k, n_init=10, random_state=42)
            ref = KMeans(n_clusters=k, init="k-means++", n_init=10, random_state=42).fit(x)
            self.assertLessEqual(got["inertia"], ref.inertia_ * 1.01, f"k={k}")
            labels = np.array(got["labels"])
            self.assertEqual(len(set(labels.tolist())), k)
            # Labels name the nearest reported centre and the inertia is their squared distance.
            centres = np.array(got["centers"])
            dist = ((x[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2)
            np.testing.assert_array_equal(labels, dist.argmin(axis=1))
            self.assertAlmostEqual(got["inertia"], dist.min(axis=1).sum(), delta=1e-9 * got["inertia"])


class Forest(unittest.TestCase):
    PARAMS = {"n_estimators": 90, "min_samples_leaf": 3, "max_features": 0.6, "max_samples": 1500}

    def test_out_of_sample_r2_close_to_sklearn(self):
        for seed, noise in ((8, 0.5), (9, 3.0)):
            x, y = make_friedman1(n_samples=3000, n_features=8, noise=noise, random_state=seed)
            xtr, ytr, xte, yte = x[:2000], y[:2000], x[2000:], y[2000:]
            got = run("forest", X=xtr, y=ytr, X_test=xte, params={**self.PARAMS, "random_state": 42})
            ours = r2_score(yte, got["predicted"])
            ref = RandomForestRegressor(random_state=42, n_jobs=2, **self.PARAMS).fit(xtr, ytr)
            theirs = r2_score(yte, ref.predict(xte))
            self.assertLess(abs(ours - theirs), 0.05, f"ours {ours:.4f} vs sklearn {theirs:.4f}")
            self.assertGreater(ours, 0.3)

    def test_permutation_importances_rank_like_sklearn(self):
        rng = np.random.default_rng(10)
        x = rng.uniform(size=(1500, 6))
        y = 8 * x[:, 0] + 4 * np.sin(3 * x[:, 1]) + 1.5 * x[:, 2] ** 2 + 0.1 * rng.normal(size=1500)
        xtr, ytr, xev, yev = x[:1000], y[:1000], x[1000:], y[1000:]
        params = {**self.PARAMS, "max_samples": 800}
        got = run("permutation", X=xtr, y=ytr, X_eval=xev, y_eval=yev, n_repeats=3,
                  params={**params, "random_state": 42})
        ref = RandomForestRegressor(random_state=42, n_jobs=2, **params).fit(xtr, ytr)
        theirs = permutation_importance(ref, xev, yev, n_repeats=3, random_state=42, scoring="r2")
        ours = np.array(got["importances_mean"])
        self.assertEqual(list(np.argsort(-ours)[:3]), list(np.argsort(-theirs.importances_mean)[:3]))
        self.assertEqual(list(np.argsort(-ours)[:3]), [0, 1, 2])
        self.assertLess(ours[3:].max(), 0.2 * ours[2])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
