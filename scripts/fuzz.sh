#!/usr/bin/env bash
# Long fuzzing runs: builds the fuzz variant, writes the seed inputs from the
# fingerprint images of ../shared/data (once; --fresh-seeds writes them anew)
# and runs the given targets, or all, one after another at the lowest
# priority. Each target keeps its corpus in build/fuzz/corpus/TARGET between
# runs; inputs that crash or time out land in build/fuzz/artifacts/, the
# whole output in build/fuzz/logs/TARGET.log. Ends with one line a target:
# executions, speed, coverage, the slowest input's time and the result.
#
#   scripts/fuzz.sh [--time SECONDS] [--runs N] [--fresh-seeds] [TARGET...] [-- LIBFUZZER_FLAGS...]
#
# Targets: base64 match_text enrol_text match enrol read_bmp record_to_file extract
#          gallery service_request service_reply
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(base64 match_text enrol_text match enrol gallery read_bmp record_to_file extract service_request service_reply)
seconds=600
runs=-1
fresh_seeds=0
targets=()
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --fresh-seeds) fresh_seeds=1; shift ;;
    --) shift; extra=("$@"); break ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

scripts/build.sh fuzz
build=build/fuzz
seeds=$build/corpus/seeds
if [ $fresh_seeds = 1 ] || [ ! -d "$seeds" ]; then
  echo "== seeds"
  nice -n 19 "$build/bin/fuzz_seeds" "$seeds"
fi
mkdir -p "$build/artifacts" "$build/logs"

summary=()
status=0
for target in "${targets[@]}"; do
  binary=$build/bin/fuzz_$target
  [ -x "$binary" ] || { echo "unknown target: $target" >&2; exit 2; }
  corpus=$build/corpus/$target
  log=$build/logs/$target.log
  mkdir -p "$corpus"
  limit="$seconds s"
  [ "$runs" = -1 ] || limit+=" or $runs runs"
  echo "== fuzz_$target: up to $limit, log $log"
  result=ok
  nice -n 19 "$binary" -max_total_time="$seconds" -runs="$runs" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" "$corpus" "$seeds/$target" >"$log" 2>&1 ||
    { result="FAILED (see $log and $build/artifacts/)"; status=1; }
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  [ -n "$done_line" ] || done_line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  stat() { awk -v k="stat::$1:" '$1 == k { print $2 }' "$log"; }
  summary+=("$(printf '%-15s %12s runs %7s exec/s  %-18s slowest %s s  %s' "$target" \
    "$(stat number_of_executed_units)" "$(stat average_exec_per_sec)" \
    "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$done_line" || true)" "$(stat slowest_unit_time_sec)" "$result")")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
