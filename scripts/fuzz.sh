#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a bounded time.
#   scripts/fuzz.sh <delimited|spreadsheetml|xml_table|html|workbook|window|pieces|report_text|
#                    text_decode|evaluate|oos> [seconds]
set -euo pipefail
target=${1:?usage: scripts/fuzz.sh <target> [seconds]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="${HV_FUZZ_BUILD:-$root/build-fuzz}"  # HV_FUZZ_BUILD picks another build folder
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVENOR_FUZZ=ON -DHALVENOR_WERROR=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j4
corpus="$root/fuzz-corpus/$target"
mkdir -p "$corpus"
cd "$build"
# A per-input time budget: an input of at most 64 KB that takes longer is a slow path and is
# reported as a finding (the whole evaluation of an input gets more).
timeout=5
[ "$target" = evaluate ] && timeout=30
"./fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout="$timeout" "$corpus" "$root/fuzz/seeds/$target"
