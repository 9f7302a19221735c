#!/usr/bin/env bash
# Runs every fuzz target of a build for a given time each, starting from the seed corpus
# in fuzz/corpus/<target> (kept read-only: what a run finds goes to <build>/fuzz/corpus).
#   fuzz/run.sh <build dir> <seconds per target> [target ...]
# Exits non-zero when a target reports a finding; its input is left in <build>/fuzz/.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(cd "$here/corpus" && ls))
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
summary=()
for target in "${targets[@]}"; do
  work="$build/fuzz/corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz/$target.log"
  echo "== $target: ${seconds}s"
  if (cd "$build/fuzz" && "./$target" -max_total_time="$seconds" -print_final_stats=1 \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/fuzz/$target-" \
        "$work" "$here/corpus/$target") >"$log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
    tail -n 40 "$log"
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  summary+=("$target: $result, $runs executions in ${seconds}s")
done
printf '%s\n' "${summary[@]}"
exit $status
