#!/bin/sh
# The whole analysis at scale: generated exports of 10k, 100k and 1M passes, `halvenor analyze`
# pinned to 1, 2 and all processors (taskset), wall time and peak memory (/usr/bin/time -v),
# best of REPEAT runs; and the pandas + scikit-learn pipeline of the same steps on the same
# files and processors, with the ratio of the two.
#
#   bench/scale_run.sh BUILD_DIR [WORK_DIR]
#
# Environment: SIZES (default "10000 100000 1000000"), REPEAT (default 3), HALVENOR (default
# BUILD_DIR/halvenor; set it to compare another build), PYTHON (default /usr/bin/python3),
# SKLEARN=0 to leave the pipeline out, CPUSETS (default "0 0,1 0-N") for other processor sets
# (taskset lists, e.g. "5 5,6" to stay off processors busy with something else). Prints one
# tab-separated line per size and processor
# count: passes, MB, cpus, seconds, peak MB, processor seconds, pipeline seconds, ratio.
set -eu
build=${1:?usage: scale_run.sh BUILD_DIR [WORK_DIR]}
work=${2:-${TMPDIR:-/tmp}/hv_scale_run}
here=$(cd "$(dirname "$0")" && pwd)
halvenor=${HALVENOR:-$build/halvenor}
python=${PYTHON:-/usr/bin/python3}
repeat=${REPEAT:-3}
all=$(($(nproc) - 1))
mkdir -p "$work"

# best_of CPUS CMD...: the lowest wall time over the repeats, with that run's peak memory and
# processor time (user + system, less sensitive to a loaded machine), "s MB cpu_s".
best_of() {
    cpus=$1
    shift
    best=""
    for _ in $(seq "$repeat"); do
        /usr/bin/time -v -o "$work/time.txt" taskset -c "$cpus" "$@" > "$work/out.txt" 2>/dev/null
        s=$(awk -F': ' '/Elapsed/ {n = split($2, p, ":"); t = 0; for (i = 1; i <= n; i++) t = t * 60 + p[i]; print t}' "$work/time.txt")
        kb=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
        cpu=$(awk -F': ' '/User time|System time/ {t += $2} END {print t}' "$work/time.txt")
        if [ -z "$best" ] || awk "BEGIN {exit !($s < ${best%% *})}"; then best="$s $((kb / 1024)) $cpu"; fi
    done
    echo "$best"
}

printf 'passes\tMB\tcpus\tseconds\tpeak_MB\tcpu_s\tpipeline_s\tratio\n'
for n in ${SIZES:-10000 100000 1000000}; do
    file="$work/export_$n.csv"
    [ -f "$file" ] || "$build/tools/gen/gen_export" --passes "$n" --seed 7 --inputs 8 --out "$file"
    mb=$(awk "BEGIN {printf \"%.1f\", $(stat -c %s "$file") / 1e6}")
    for cpus in ${CPUSETS:-0 0,1 0-$all}; do
        set -- $(best_of "$cpus" "$halvenor" analyze "$file" --json)
        hv_s=$1 hv_mb=$2 hv_cpu=$3
        py_s=- ratio=-
        if [ "${SKLEARN:-1}" != 0 ]; then
            jobs=$(taskset -c "$cpus" nproc)
            taskset -c "$cpus" "$python" "$here/pipeline_sklearn.py" "$file" --jobs "$jobs" > "$work/py.json"
            py_s=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["seconds"])' "$work/py.json")
            ratio=$(awk "BEGIN {printf \"%.1f\", $py_s / $hv_s}")
        fi
        label=$cpus
        [ "$cpus" = "0-$all" ] && label="all($((all + 1)))"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$mb" "$label" "$hv_s" "$hv_mb" "$hv_cpu" "$py_s" "$ratio"
    done
done
