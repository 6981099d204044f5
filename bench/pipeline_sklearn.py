"""pandas + scikit-learn doing the analysis steps of `halvenor analyze` on a generated CSV export,
for a speed comparison on the same files (bench/scale_run.sh runs both side by side).

Steps, with the sizes and parameters the analysis uses: read the CSV; the distinct results
(rows with the same six metrics are one result); standardise them and cluster them into
profiles (k-means++, 10 restarts, 300 iterations, tol 1e-4; k = distinct / 12 within 2..5);
the composite score (mean percentile rank of profit factor, recovery factor, Sharpe and the
inverse drawdown); the profiles' medians and the winning profile; families inside it
(k-means on the standardised inputs for k = 2..4 with 5 restarts, silhouette on at most 2000
rows); the no-effect test of each input (its value never changes the result when the other
inputs are fixed); the tested ranges (quartiles of each input in the winning profile); the
input impact on the composite and on drawdown (for each, 90 trees on `--jobs` threads, leaves of
3, 0.6 of the inputs per split, bootstraps of 3000 rows, permutation importance on 1500 rows,
3 repeats). The challenge simulation is left out.

    taskset -c 0,1 /usr/bin/python3 bench/pipeline_sklearn.py FILE.csv [--jobs N]

Prints one JSON line: {"file", "passes", "distinct", "k", "seconds", "winning_profile"}.
"""
import argparse
import json
import time

import numpy as np
import pandas as pd
from sklearn.cluster import KMeans
from sklearn.ensemble import RandomForestRegressor
from sklearn.inspection import permutation_importance
from sklearn.metrics import silhouette_score
from sklearn.preprocessing import StandardScaler

METRICS = ["Profit Factor", "Recovery Factor", "Sharpe Ratio", "Equity DD %", "Trades", "Profit"]
NOT_INPUTS = set(METRICS) | {"Pass", "Result", "Expected Payoff", "Custom", "Win Rate"}


def analyse(path, jobs):
    frame = pd.read_csv(path)
    inputs = [c for c in frame.columns if c not in NOT_INPUTS]

    # Distinct results and the representative (first) pass of each.
    distinct = frame.drop_duplicates(subset=METRICS)
    x = StandardScaler().fit_transform(distinct[METRICS].to_numpy(dtype=float))
    k = int(max(2, min(5, len(distinct) // 12)))
    profiles = KMeans(n_clusters=k, init="k-means++", n_init=10, max_iter=300, tol=1e-4,
                      random_state=42).fit_predict(x)
    labels = distinct.assign(profile=profiles)[METRICS + ["profile"]]
    frame = frame.merge(labels, on=METRICS, how="left")

    ranks = pd.DataFrame({
        "pf": frame["Profit Factor"].rank(pct=True),
        "rf": frame["Recovery Factor"].rank(pct=True),
        "sharpe": frame["Sharpe Ratio"].rank(pct=True),
        "dd": (-frame["Equity DD %"]).rank(pct=True),
    })
    frame["composite"] = ranks.mean(axis=1)
    medians = frame.groupby("profile")[METRICS + ["composite"]].median()
    winning = int(medians["composite"].idxmax())
    members = frame[frame["profile"] == winning]

    # Families of the winning profile's inputs.
    z = StandardScaler().fit_transform(members[inputs].drop_duplicates().to_numpy(dtype=float))
    if len(z) >= 10:
        sample = np.random.default_rng(42).choice(len(z), size=min(len(z), 2000), replace=False)
        for fk in (2, 3, 4):
            fl = KMeans(n_clusters=fk, n_init=5, random_state=42).fit_predict(z)
            if len(set(fl[sample])) > 1:
                silhouette_score(z[sample], fl[sample])

    # No-effect inputs: within every group of passes that agree on all other inputs, one result.
    no_effect = []
    for name in inputs:
        others = [c for c in inputs if c != name]
        counts = frame.groupby(others, sort=False)["Profit"].nunique() if others else None
        if counts is not None and counts.max() <= 1:
            no_effect.append(name)

    members[inputs].quantile([0.25, 0.75])  # the tested ranges

    # Input impact on the composite and on drawdown, over distinct input combinations; both
    # targets are judged on the same sampled rows.
    combos = frame.drop_duplicates(subset=inputs)
    for target in ("composite", "Equity DD %"):
        rng = np.random.RandomState(42)
        rows = rng.choice(len(combos), size=min(len(combos), 6000), replace=False)
        xi = combos[inputs].to_numpy(dtype=float)[rows]
        yi = combos[target].to_numpy()[rows]
        forest = RandomForestRegressor(n_estimators=90, min_samples_leaf=3, max_features=0.6,
                                       max_samples=min(len(yi), 3000), bootstrap=True,
                                       random_state=42, n_jobs=jobs)
        forest.fit(xi, yi)
        ev = rng.choice(len(yi), size=min(len(yi), 1500), replace=False)
        # In one process: with n_jobs > 1 joblib starts worker processes, whose start-up alone
        # takes seconds and would flatter the comparison.
        permutation_importance(forest, xi[ev], yi[ev], n_repeats=3, random_state=42, n_jobs=1,
                               scoring="r2")
    return len(frame), len(distinct), k, winning


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--jobs", type=int, default=-1)
    a = parser.parse_args()
    start = time.perf_counter()
    passes, distinct, k, winning = analyse(a.file, a.jobs)
    print(json.dumps({"file": a.file, "passes": passes, "distinct": distinct, "k": k,
                      "seconds": round(time.perf_counter() - start, 3),
                      "winning_profile": winning}))


if __name__ == "__main__":
    main()
