"""scikit-learn doing the input-impact work of BM_InputImpact_6000x8, for a speed comparison.

Same sizes and parameters: 6000 distinct rows of 8 inputs (target following three of them),
90 trees, leaves of at least 3 rows, 0.6 of the inputs per split, bootstrap of 3000 rows, then
permutation importance by R^2 on 1500 rows with 3 repeats. Run with Debian's python:
    taskset -c 0,1 /usr/bin/python3 bench/landscape_impact_sklearn.py
"""
import time

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.inspection import permutation_importance


def data(seed=3, rows=6000, inputs=8):
    rng = np.random.default_rng(seed)
    x = rng.integers(0, 1000, size=(rows, inputs)) / 1000.0
    y = 5 * x[:, 0] + x[:, 1] + 0.5 * np.sin(6 * x[:, 2]) + 0.1 * rng.random(rows)
    return x, y


def impact(x, y, n_jobs):
    rng = np.random.RandomState(42)
    forest = RandomForestRegressor(n_estimators=90, min_samples_leaf=3, max_features=0.6,
                                   max_samples=min(len(y), 3000), bootstrap=True,
                                   random_state=42, n_jobs=n_jobs)
    forest.fit(x, y)
    ev = rng.choice(len(y), size=min(len(y), 1500), replace=False)
    perm = permutation_importance(forest, x[ev], y[ev], n_repeats=3, random_state=42,
                                  n_jobs=n_jobs, scoring="r2")
    imp = np.clip(perm.importances_mean, 0, None)
    return 100 * imp / imp.sum()


def main():
    x, y = data()
    impact(x, y, -1)  # warm-up: imports, worker start
    for n_jobs in (-1, 1):
        times = []
        for _ in range(3):
            t0 = time.perf_counter()
            shares = impact(x, y, n_jobs)
            times.append(time.perf_counter() - t0)
        print(f"n_jobs={n_jobs}: best {min(times) * 1000:.0f} ms  shares {np.round(shares, 1)}")


if __name__ == "__main__":
    main()
