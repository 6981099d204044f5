"""Reader oracle: the same exports read by our readers (through dump_table) and by pandas
must give the same column names and the same cells.

Inputs: generated exports (gen_export) as CSV, TSV and HTML, an XLSX written by openpyxl from
the same passes, and small hand-made files with quotes, embedded newlines, empty fields, mixed
columns, repeated names, booleans and inline strings. Run with Debian's python3.
"""
import argparse
import json
import math
import os
import subprocess
import sys

import openpyxl
import pandas as pd

failures = []


def ours(dump, path):
    out = subprocess.run([dump, path], capture_output=True, text=True)
    if out.returncode != 0:
        raise AssertionError(f"{path}: dump_table failed: {out.stdout}{out.stderr}")
    return json.loads(out.stdout)


def norm_pandas(v):
    """A pandas cell as dump_table prints it: None, bool, float, 'inf'/'-inf' or str."""
    if v is None:
        return None
    if isinstance(v, bool) or type(v).__name__ == "bool_":
        return bool(v)
    if isinstance(v, (int, float)) or hasattr(v, "dtype"):
        f = float(v)
        if math.isnan(f):
            return None
        if math.isinf(f):
            return "inf" if f > 0 else "-inf"
        return f
    return str(v)


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return a == b or abs(a - b) <= 1e-15 * max(abs(a), abs(b))
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b or (isinstance(a, bool) and isinstance(b, bool) and a == b)
    return a == b


def compare(label, mine, frame, typed_columns):
    """typed_columns: pandas gives one dtype per column (delimited text, HTML): a numeric
    pandas column must be all numbers on our side, an object column all texts."""
    names = [str(c) for c in frame.columns]
    if mine["names"] != names:
        failures.append(f"{label}: names differ:\n  ours   {mine['names']}\n  pandas {names}")
        return
    rows = len(frame)
    for j, name in enumerate(names):
        col = mine["columns"][j]
        if len(col) != rows:
            failures.append(f"{label}: column {name!r} has {len(col)} rows, pandas {rows}")
            continue
        series = frame.iloc[:, j]
        numeric = pd.api.types.is_numeric_dtype(series.dtype) and not pd.api.types.is_bool_dtype(series.dtype)
        for i in range(rows):
            expected = norm_pandas(series.iloc[i])
            got = col[i]
            if typed_columns and numeric and isinstance(got, str) and got not in ("inf", "-inf"):
                failures.append(f"{label}: {name!r} row {i}: ours text {got!r}, pandas number {expected!r}")
                break
            if not same(got, expected):
                failures.append(f"{label}: {name!r} row {i}: ours {got!r}, pandas {expected!r}")
                break


def check_csv(dump, path, sep):
    frame = pd.read_csv(path, sep=sep, keep_default_na=False, na_values=[""],
                        float_precision="round_trip")
    compare(os.path.basename(path), ours(dump, path), frame, typed_columns=True)


def check_html(dump, path):
    frame = pd.read_html(path, keep_default_na=False, na_values=[""], thousands=None)
    frame = max(frame, key=lambda f: f.shape[0] * f.shape[1])
    compare(os.path.basename(path), ours(dump, path), frame, typed_columns=True)


def check_xlsx(dump, path):
    frame = pd.read_excel(path, engine="openpyxl", keep_default_na=False, na_values=[""])
    compare(os.path.basename(path), ours(dump, path), frame, typed_columns=False)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return path


def xlsx_from_csv(csv_path, xlsx_path):
    """The generated passes as a workbook, each cell with its natural type."""
    frame = pd.read_csv(csv_path, float_precision="round_trip")
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(list(frame.columns))
    for row in frame.itertuples(index=False):
        ws.append([None if (isinstance(v, float) and math.isnan(v)) else
                   (v.item() if hasattr(v, "item") else v) for v in row])
    wb.save(xlsx_path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--gen")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    w = lambda name: os.path.join(args.work, name)

    if args.gen and os.path.exists(args.gen):
        for fmt, extra in (("csv", ["--win-rate"]), ("tsv", []), ("html", ["--win-rate-fraction"])):
            path = w(f"gen.{fmt}")
            subprocess.run([args.gen, "--passes", "400", "--seed", "11", "--inputs", "6",
                            "--format", fmt, "--out", path] + extra, check=True)
        check_csv(args.dump, w("gen.csv"), ",")
        check_csv(args.dump, w("gen.tsv"), "\t")
        check_html(args.dump, w("gen.html"))
        xlsx_from_csv(w("gen.csv"), w("gen.xlsx"))
        check_xlsx(args.dump, w("gen.xlsx"))
    else:
        print("gen_export not available: generated exports skipped", file=sys.stderr)

    check_csv(args.dump, write(w("edge.csv"),
        'Pass,Profit,Note,Profit,,Mixed\n'
        '1,10.5,"say ""hi""",1,a,1.50\n'
        '\n'
        '2,-3e2,"two\nlines, here",2,,x\n'
        '3,,plain,3,c,\n'
        '4,inf,,4,d,7\n'), ",")
    check_csv(args.dump, write(w("edge_semicolon.csv"), 'a;b;c\n1;2,5;x\n3;4;\n'), ";")
    check_csv(args.dump, write(w("edge.tsv"), 'x\ty\tz\n1\t\t"q"\n2\t5\t\n'), "\t")

    check_html(args.dump, write(w("edge.html"),
        "<html><body><table><tr><td>small</td></tr></table>"
        "<table><thead><tr><th>Pass</th><th>Profit</th><th>Note</th><th>Profit</th></tr></thead>"
        "<tbody><tr><td>1</td><td>2.5</td><td>a  b</td><td>x</td></tr>"
        "<tr><td>2</td><td></td><td>c</td><td>7</td></tr>"
        "<tr><td>3</td><td>-1e3</td><td></td><td>8</td></tr></tbody></table></body></html>"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Results"
    ws.append(["Pass", "Profit", "Note", "Flag", "Profit", None, "Mixed"])
    ws.append([1, 10.25, "alpha", True, 3, 1, "x"])
    ws.append([2, None, "beta & <gamma>", False, 4, 2, 5])
    ws.append([3, -0.125, None, True, 5, 3, 2.5])
    wb.create_sheet("Second").append(["not", "this"])
    wb.save(w("edge.xlsx"))
    check_xlsx(args.dump, w("edge.xlsx"))

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("reader oracle: all files agree with pandas")


if __name__ == "__main__":
    main()
