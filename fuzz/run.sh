#!/usr/bin/env bash
# Runs every fuzz target over its seed corpus for SECONDS each and fails on
# any finding (a crash, a sanitizer report, a leak or a timeout), with up to
# one target running per core.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# New inputs go to BUILD_DIR/fuzz-corpus/<target>; findings are written to
# BUILD_DIR/fuzz-findings/ and the run's log tail is shown.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
# No names: every target the build made, so a new one cannot be left out.
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/*_fuzz; do
    if [ -x "$exe" ]; then targets+=("$(basename "$exe" _fuzz)"); fi
  done
  [ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets built in $build/fuzz" >&2; exit 1; }
fi

seeds="$build/fuzz-seeds"
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/vxfuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export VX_FUZZ_SCRATCH=$scratch
"$build/fuzz/fuzz_make_seeds" "$seeds"
mkdir -p "$build/fuzz-findings"

# One target per core at a time; each prints its line when all have ended.
run_target() {
  local target=$1 work="$build/fuzz-corpus/$1" log="$build/fuzz-findings/$1.log"
  mkdir -p "$work"
  local dirs=("$work")
  [ -d "$root/fuzz/corpus/$target" ] && dirs+=("$root/fuzz/corpus/$target")
  [ -d "$seeds/$target" ] && dirs+=("$seeds/$target")
  # A timeout is a hang: above the slowest input the readers' own bounds let
  # through under the sanitizers (a TOML file of lists nested as deep as it
  # may, copied once per level: about a minute).
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
     "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=180 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$target-" \
       "${dirs[@]}" >"$log" 2>&1; then
    local execs rate
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
    echo "fuzz: $target: ${execs:-?} runs, ${rate:-?}/s, no findings" >"$scratch/$target.result"
  else
    { echo "fuzz: $target: FINDING (log: $log)"; grep -v '^vexilcast: FATAL' "$log" | tail -n 40; } \
      >"$scratch/$target.result"
    touch "$scratch/$target.failed"
  fi
}

jobs_max=$(nproc)
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  if [ -e "$scratch/$target.failed" ]; then
    cat "$scratch/$target.result" >&2
    failed=1
  else
    cat "$scratch/$target.result"
  fi
done
exit $failed
