"""Compares the landscape functions (through landscape_oracle_tool) with pandas and NumPy."""
import json
import math
import subprocess
import sys
import unittest

import numpy as np
import pandas as pd

TOOL = None
WEIGHTS = [("profit_factor", 0.30), ("recovery_factor", 0.25), ("sharpe", 0.25), ("drawdown", 0.20)]


def run(op, **payload):
    payload["op"] = op
    done = subprocess.run([TOOL], input=json.dumps(payload), capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"tool failed for {op}: {done.stderr}")
    return json.loads(done.stdout)


def as_payload(df):
    cols = {c: [None if (isinstance(v, float) and math.isnan(v)) else float(v) for v in df[c]] for c in df.columns}
    return {"names": list(df.columns), "columns": cols}


def metrics_table(rng, n, distinct, names):
    """n passes drawn from `distinct` outcomes on a 4-decimal grid, each value jittered by far
    less than half a unit of the fourth decimal, so duplicates differ in their raw digits."""
    base = {c: np.round(rng.uniform(0.5, 3.0, distinct), 4) for c in names}
    pick = rng.integers(0, distinct, n)
    df = pd.DataFrame({c: base[c][pick] + rng.uniform(-2e-6, 2e-6, n) for c in names})
    if "trades" in df:
        df["trades"] = np.round(df["trades"] * 100)
    return df


def reference_composite(df):
    rounded = df.round(4)
    key = pd.Series(list(map(tuple, rounded.to_numpy())), index=df.index)
    first = ~key.duplicated(keep="first")
    reps = df[first.to_numpy()]
    score = pd.Series(0.0, index=reps.index)
    weight_sum = 0.0
    used = [(k, w) for k, w in WEIGHTS if k in df.columns]
    if not used:
        used = [("net_profit", 1.0)]
    for k, w in used:
        values = -reps[k] if k == "drawdown" else reps[k]
        score += w * values.rank(method="average", pct=True)
        weight_sum += w
    score /= weight_sum
    rep_of_key = dict(zip(key[first.to_numpy()], score))
    return np.array([rep_of_key[k] for k in key]), np.flatnonzero(first.to_numpy())


class Composite(unittest.TestCase):
    def test_against_pandas_ranks_over_first_passes(self):
        rng = np.random.default_rng(5)
        cases = [
            ["profit_factor", "recovery_factor", "sharpe", "drawdown", "trades", "net_profit"],
            ["profit_factor", "drawdown"],
            ["sharpe", "net_profit"],
            ["trades", "net_profit"],
        ]
        for names in cases:
            for n, distinct in [(50, 12), (3000, 400), (3000, 2900)]:
                with self.subTest(names=names, n=n):
                    df = metrics_table(rng, n, distinct, names)
                    got = run("composite", **as_payload(df))
                    want, reps = reference_composite(df)
                    np.testing.assert_allclose(got["composite"], want, rtol=0, atol=1e-12)
                    self.assertEqual(got["representatives"], reps.tolist())

    def test_half_way_values_group_as_pandas_rounds_them(self):
        # Values on and next to half-way points of the fourth decimal: which of them share a
        # signature decides the representatives and every rank.
        rng = np.random.default_rng(6)
        k = rng.integers(5000, 30000, 600)
        offset = rng.choice([0.0, 0.5, 1.0], 600)
        df = pd.DataFrame({"profit_factor": (k + offset) / 1e4,
                           "drawdown": rng.integers(1, 4, 600).astype(float)})
        got = run("composite", **as_payload(df))
        want, reps = reference_composite(df)
        self.assertEqual(got["representatives"], reps.tolist())
        np.testing.assert_allclose(got["composite"], want, rtol=0, atol=1e-12)


class NoEffect(unittest.TestCase):
    def test_against_pandas_groupby(self):
        rng = np.random.default_rng(8)
        for n, levels in [(400, [3, 4, 2, 5]), (5000, [6, 5, 4, 3, 7]), (2000, [2, 2, 9])]:
            with self.subTest(n=n, levels=levels):
                df = pd.DataFrame({f"in{j}": rng.integers(0, lv, n).astype(float) for j, lv in enumerate(levels)})
                df.iloc[rng.integers(0, n, n // 50), 0] = np.nan  # missing values are one more value
                # The outcome follows the first two inputs, with a few passes that break the rule.
                sig = (df["in0"].fillna(-1) * 100 + df["in1"]).astype(np.int64).to_numpy()
                sig[rng.integers(0, n, n // 100)] += 7
                got = run("no_effect", sig=[int(s) for s in sig], **as_payload(df))["records"]
                filled = df.fillna(-9.99e99)
                filled["sig"] = sig
                for j, p in enumerate(df.columns):
                    others = [c for c in df.columns if c != p]
                    g = filled.groupby(others)
                    varies = g[p].nunique() >= 2
                    changed = varies & (g["sig"].nunique() > 1)
                    want = {"tests": int(varies.sum()), "changed": int(changed.sum())}
                    want["no_effect"] = want["tests"] >= 5 and want["changed"] == 0
                    self.assertEqual(got[j], want, p)


class Ranges(unittest.TestCase):
    def test_against_pandas_min_max_nunique(self):
        rng = np.random.default_rng(2)
        df = pd.DataFrame({
            "ints": rng.integers(-5, 40, 300).astype(float),
            "reals": np.round(rng.normal(0, 2, 300), 3),
            "gappy": np.where(rng.random(300) < 0.3, np.nan, rng.integers(0, 4, 300)),
            "empty": np.full(300, np.nan),
        })
        got = run("ranges", **as_payload(df))["ranges"]
        for j, c in enumerate(df.columns):
            col = df[c].dropna()
            want = {"min": float(col.min()) if len(col) else 0.0, "max": float(col.max()) if len(col) else 0.0,
                    "n_values": int(col.nunique())}
            self.assertEqual(got[j], want, c)


class Neighbours(unittest.TestCase):
    def test_against_numpy_city_block(self):
        rng = np.random.default_rng(4)
        n = 700
        df = pd.DataFrame({"a": rng.uniform(10, 50, n), "b": rng.uniform(0, 1, n), "dead": rng.uniform(0, 9, n)})
        df.iloc[5] = df.iloc[3]  # a twin is never a neighbour
        rows = [0, 3, 5, 200, 699] + list(range(300, 440))  # more than one block of 128
        got = run("neighbours", dead=["dead"], rows=rows, k=25, **as_payload(df))
        z = df[["a", "b"]].to_numpy()
        z = (z - z.min(axis=0)) / (z.max(axis=0) - z.min(axis=0))
        np.testing.assert_allclose(np.array(got["points"]).reshape(n, 2), z, rtol=0, atol=1e-15)
        for r, found in zip(rows, got["neighbours"]):
            d = np.abs(z - z[r]).sum(axis=1)
            d[d < 1e-12] = np.inf
            want = [int(i) for i in np.argsort(d, kind="stable")[:25] if np.isfinite(d[i])]
            self.assertEqual(sorted(found), sorted(want), r)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=1)
