#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine: installs what the project
# needs (tools/deps.sh), builds, and then runs the program or the tests.
#
#   tools/setup.sh run [-- ARGS...]   build and run the program with ARGS; without
#                                     ARGS it boots the demo ROM in a window
#   tools/setup.sh test               build and run every test (plus the core
#                                     tests again under ASan/UBSan, and every
#                                     fuzz target for a short time)
#   tools/setup.sh fuzz [SECONDS]     run every fuzz target for SECONDS each
#                                     (default 600)
#   tools/setup.sh bench              build and run the benchmarks
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
[[ ${1:-} == "--" ]] && shift

jobs=$(nproc)

bash "$root/tools/deps.sh" >&2
deps_cmake=$(bash "$root/tools/deps.sh" --print-cmake)

# configure_and_build DIR [TARGET] -- CMAKE_ARGS...
configure_and_build() {
  local dir=$1; shift
  local target=all
  if [[ ${1:-} != -* && -n ${1:-} ]]; then target=$1; shift; fi
  cmake -S "$root" -B "$dir" -G Ninja -C "$deps_cmake" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" --target "$target"
}

# Configuring the same sources again must leave the build with nothing to do
# (the build identity, for one, is fixed by the sources, not the time).
# expect_no_rebuild DIR -- CMAKE_ARGS...
expect_no_rebuild() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -C "$deps_cmake" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; exit 1; }
  # A dry run cannot tell: the glob check it must run first always looks dirty.
  local log
  log=$(ninja -C "$dir" -d explain 2>&1)
  if ! grep -q "ninja: no work to do" <<<"$log"; then
    echo "setup.sh: configuring again rebuilt:" >&2
    grep -v "^ninja explain: .*VerifyGlobs\|cmake.verify_globs" <<<"$log" | head -20 >&2
    exit 1
  fi
}

# The one build behind run, test and bench: optimised, with line tables for
# backtraces and profiles (full debug information costs a fifth of the build).
# gold links the few hundred test programs in about half of ld's time.
main_build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold)

# One clang build with ASan and UBSan serves both the core tests under the
# sanitizers and the libFuzzer targets (every library instrumented for
# coverage, only the targets link libFuzzer's main): the libraries they share
# compile once. Asserts stay on; line tables are enough for the reports.
# build_sanitized TARGET...
build_sanitized() {
  local t
  for t in "$@"; do
    configure_and_build "$root/build-san" "$t" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVX_BUILD_BENCH=OFF \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
  done
}

# A virtual display when there is none (headless machines, CI).
xvfb_pid=""
ensure_display() {
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
    # The first display number nobody holds.
    local n=99
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x720x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
    sleep 1
    return 0
  fi
  return 1
}

case "$mode" in
  run)
    # Only the program (and the demo it boots by default): no tests, no benchmarks.
    configure_and_build "$root/build" vexilcast "${main_build[@]}" -DVX_BUILD_BENCH=OFF
    if [ $# -eq 0 ]; then
      # The demo needs the guest toolchain; without it there is no such target.
      if ninja -C "$root/build" -t targets all | grep -q '^demo:'; then
        cmake --build "$root/build" -j "$jobs" --target demo
      fi
      set -- --bios "$root/build/demo/demo.rom" --disc "$root/build/demo/vexilcast_demo.cue" \
        --game "$root/build/demo/game.toml"
    fi
    if ensure_display; then
      echo "vexilcast: no display found; the window opens on a virtual display ($DISPLAY)." >&2
      echo "vexilcast: to see it, run this command in a desktop session, or capture the virtual screen with" >&2
      echo "           xwd -root -display $DISPLAY | convert xwd:- screen.png" >&2
    fi
    "$root/build/runtime/host/vexilcast" "$@"
    ;;
  test)
    # No ctest test runs a benchmark program; bench builds them.
    configure_and_build "$root/build" "${main_build[@]}" -DVX_BUILD_BENCH=OFF
    expect_no_rebuild "$root/build" "${main_build[@]}" -DVX_BUILD_BENCH=OFF
    # Window and audio tests: a virtual display when there is none, SDL's dummy audio.
    ensure_display || true
    export SDL_AUDIO_DRIVER=dummy
    ctest --test-dir "$root/build" -j "$jobs" --output-on-failure
    build_sanitized core_test_programs fuzz_targets
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$root/build-san" -L core -j "$jobs" --output-on-failure
    bash "$root/fuzz/run.sh" "$root/build-san" "${VX_FUZZ_SECONDS:-15}"
    ;;
  fuzz)
    build_sanitized fuzz_targets
    bash "$root/fuzz/run.sh" "$root/build-san" "${1:-600}"
    ;;
  bench)
    configure_and_build "$root/build" "${main_build[@]}" -DVX_BUILD_BENCH=ON
    for b in "$root"/build/bench/*_bench; do "$b"; done
    ;;
  *)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
