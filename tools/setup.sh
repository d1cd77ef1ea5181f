#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine: installs what the project
# needs (tools/deps.sh), builds, and then runs the program or the tests.
#
#   tools/setup.sh run [-- ARGS...]   build and run the program with ARGS; without
#                                     --bios, --disc or --game among them it boots
#                                     the demo ROM (ARGS are the program's options);
#                                     with no display it plays on a virtual one,
#                                     without the launcher
#   tools/setup.sh test               build and run every test (plus the core
#                                     tests again under ASan/UBSan, and every
#                                     fuzz target for a short time)
#   tools/setup.sh fuzz [SECONDS]     run every fuzz target for SECONDS each
#                                     (default 600)
#   tools/setup.sh bench              build every test and benchmark, run the
#                                     benchmarks
#   tools/setup.sh --help             this text
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
[[ ${1:-} == "--" ]] && shift

# The comment block at the top, before anything is installed.
usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case "$mode" in
  run | test | fuzz | bench) ;;
  -h | --help | help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

jobs=$(nproc)

# Stage times for the test run's closing report: wall time, and CPU time as
# user + system of every process the stage ran and waited for (this shell's
# own and its children's totals from /proc, in clock ticks).
clk_tck=$(getconf CLK_TCK)
stage_lines=()
stage_name="" stage_t0="" stage_cpu0=""
total_wall=0 total_user=0 total_sys=0
# The virtual display is a child nobody waits for before the end: its own
# ticks are added while it runs.
cpu_ticks() {
  local s u sy
  read -r s </proc/$$/stat
  set -- ${s##*) }
  u=$(( ${12} + ${14} )) sy=$(( ${13} + ${15} ))
  if [ -n "${xvfb_pid:-}" ] && read -r s 2>/dev/null </proc/$xvfb_pid/stat; then
    set -- ${s##*) }
    u=$((u + ${12})) sy=$((sy + ${13}))
  fi
  echo "$u $sy"
}
# 754 seconds as "12m34s"
fmt_secs() { printf '%dm%02ds' $(( $1 / 60 )) $(( $1 % 60 )); }
stage_begin() { stage_name=$1; stage_t0=$EPOCHREALTIME; stage_cpu0=$(cpu_ticks); }
stage_end() {
  [ -n "$stage_name" ] || return 0
  local u0 s0 u1 s1 wall user sys
  read -r u0 s0 <<<"$stage_cpu0"
  read -r u1 s1 <<<"$(cpu_ticks)"
  wall=$(( (${EPOCHREALTIME/./} - ${stage_t0/./}) / 1000000 ))
  user=$(( (u1 - u0) / clk_tck )) sys=$(( (s1 - s0) / clk_tck ))
  stage_lines+=("$(printf 'ci: %-16s wall %8s  cpu %8s  (user %8s  sys %8s)%s' "$stage_name" \
    "$(fmt_secs $wall)" "$(fmt_secs $((user + sys)))" "$(fmt_secs $user)" "$(fmt_secs $sys)" "${1:-}")")
  total_wall=$((total_wall + wall)) total_user=$((total_user + user)) total_sys=$((total_sys + sys))
  stage_name=""
}
stage_report() {
  stage_end " FAILED"
  [ ${#stage_lines[@]} -gt 0 ] || return 0
  echo "ci: stage times on $(nproc) cores (CPU = user + system of the stage's processes)"
  printf '%s\n' "${stage_lines[@]}"
  printf 'ci: %-16s wall %8s  cpu %8s  (user %8s  sys %8s)\n' total "$(fmt_secs $total_wall)" \
    "$(fmt_secs $((total_user + total_sys)))" "$(fmt_secs $total_user)" "$(fmt_secs $total_sys)"
  [ -z "${xscreen_line:-}" ] || echo "$xscreen_line"
}

xvfb_pid="" run_check_pid=""
on_exit() {
  [ "$mode" != test ] || stage_report
  [ -z "$run_check_pid" ] || kill -- -"$run_check_pid" 2>/dev/null || true
  # The virtual display goes last, after the program that draws on it.
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap on_exit EXIT
[ "$mode" != test ] || stage_begin dependencies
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
    grep -v "^ninja explain: .*VerifyGlobs\|cmake.verify_globs" <<<"$log" | sed -n '1,20p' >&2
    exit 1
  fi
}

# The one build behind run, test and bench: optimised, with line tables for
# backtraces and profiles (full debug information costs a fifth of the build).
# clang compiles the unoptimised test code in 60 % of GCC's time (the
# optimised libraries take as long with either), and lld links the few
# hundred test programs in a fraction of ld's time.
main_build=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
            -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)

# One clang build with ASan and UBSan serves both the core tests under the
# sanitizers and the libFuzzer targets (every library instrumented for
# coverage, only the targets link libFuzzer's main): the libraries they share
# compile once. Asserts stay on; line tables are enough for the reports.
# build_sanitized TARGET...
# The targets build in one go, so that no core waits for the first to end;
# lld links the instrumented programs in a fraction of ld's time.
build_sanitized() {
  local dir=$root/build-san
  cmake -S "$root" -B "$dir" -G Ninja -C "$deps_cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVX_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" --target "$@"
}

# The tests that show windows take the x_screen lock one at a time. From the
# stamped ctest output (LOG: "<epoch seconds> <line>") this says how long they
# held it in all, and how long cores stood idle because only lock holders were
# left to start.
x_screen_report() {
  local dir=$1 log=$2 total
  total=$(ctest --test-dir "$dir" -N | sed -n 's/^Total Tests: //p')
  ctest --test-dir "$dir" -N -L '^gui$' | sed -n 's/^ *Test *#[0-9]*: //p' |
    awk -v jobs="$jobs" -v total="$total" '
      function advance(t) {
        if (last != "" && running < jobs && gstarted < ngui && started >= total - ngui) idle += t - last
        last = t
      }
      FNR == NR { gui[$0] = 1; ngui++; next }
      { t = $1; line = substr($0, index($0, " ") + 1) }
      line ~ /^ *Start +[0-9]+: / {
        name = line; sub(/^ *Start +[0-9]+: /, "", name)
        advance(t); running++
        if (name in gui) { begun[name] = t; gstarted++ } else started++
      }
      line ~ /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        name = line; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
        advance(t); running--
        if (name in begun) held += t - begun[name]
      }
      END { printf "ci: x_screen lock: %d gui tests held it %ds in all; cores waited on it %ds\n", ngui, held, idle }
    ' - "$log"
}

# Whether the program's arguments name a game's files: --bios, --disc, --game,
# or a bare argument (the BIOS) that is no option's value.
names_game_files() {
  while [ $# -gt 0 ]; do
    case $1 in
      --bios | --disc | --game) return 0 ;;
      --memcard-dir | --renderer | --window-title | --debug-port | --netplay-query | --net-slot | \
        --net-input-player | --net-bind | --net-peer | --net-delay | --net-session-id) shift ;;
      -*) ;;
      *) return 0 ;;
    esac
    [ $# -eq 0 ] || shift
  done
  return 1
}

# has_argument WORD ARGS...
has_argument() {
  local word=$1 a
  shift
  for a; do [ "$a" != "$word" ] || return 0; done
  return 1
}

# A virtual display when there is none (headless machines, CI).
ensure_display() {
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
    # The first display number nobody holds.
    local n=99 i
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    # A session of its own: a Ctrl-C to this command's group must not end
    # the display before the program has quit from it (on_exit ends it).
    setsid Xvfb ":$n" -screen 0 1280x720x24 >/dev/null 2>&1 </dev/null &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for ((i = 0; i < 100; i++)); do
      [ -S "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    return 0
  fi
  return 1
}

# One request line to the debug server, one reply line back (empty when
# nobody answers).
debug_ask() {
  local reply=""
  { exec 3<>"/dev/tcp/127.0.0.1/$1" && printf '%s\n' "$2" >&3 && IFS= read -r -t 10 reply <&3; } 2>/dev/null
  exec 3>&- 2>/dev/null
  printf '%s' "$reply"
}

# The README's run command as a new user runs it, on a build folder that
# does not exist yet: it must build the program and the demo and play it.
# The debug server tells when the demo has drawn its frames, and ends it.
check_run_command() {
  local log=$root/build.run-command.log port=4370 want=120 frame=0 reply demo_word status
  if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
    exec 3>&-
    echo "setup.sh: port $port is taken; the run command's check needs it for the debug server" >&2
    return 1
  fi
  # A session of its own, so that its Xvfb and program end with it.
  PSX_NO_LAUNCHER=1 PSX_DEBUG_SERVER=1 SDL_AUDIO_DRIVER=dummy setsid bash "$root/tools/setup.sh" run \
    </dev/null >"$log" 2>&1 &
  run_check_pid=$!
  # The bound covers building the program on two cores; frames are counted.
  local deadline=$((SECONDS + 2400))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$run_check_pid" 2>/dev/null; then
      wait "$run_check_pid" && status=0 || status=$?
      run_check_pid=""
      echo "setup.sh: the run command ended with status $status before the demo drew $want frames; its output:" >&2
      tail -n 40 "$log" >&2
      return 1
    fi
    reply=$(debug_ask "$port" '{"cmd":"frame"}')
    [[ $reply =~ \"frame\":([0-9]+) ]] && frame=${BASH_REMATCH[1]}
    ((frame >= want)) && break
    sleep 2
  done
  if ((frame < want)); then
    echo "setup.sh: the run command's program drew $frame frames in 40 minutes; its output:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  demo_word=$(debug_ask "$port" '{"cmd":"mem_words","addr":"0x801FF010","count":1}')
  debug_ask "$port" '{"cmd":"quit"}' >/dev/null
  deadline=$((SECONDS + 60))
  while kill -0 "$run_check_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 1; done
  if kill -0 "$run_check_pid" 2>/dev/null; then
    echo "setup.sh: the run command's program did not end within 60 s of quit; its output:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  wait "$run_check_pid" && status=0 || status=$?
  run_check_pid=""
  if ((status != 0)); then
    echo "setup.sh: the run command ended with status $status after quit; its output:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  # The guest's vblanks count even while a boot ROM waits; the demo's own
  # frame word says it is the demo that runs.
  [[ $demo_word =~ \"words\":\[\"(0x[0-9a-fA-F]+)\" ]] && demo_word=$((BASH_REMATCH[1])) || demo_word=0
  if ((demo_word == 0)); then
    echo "setup.sh: the run command ran $frame guest frames but the demo drew none; its output:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  echo "ci: run command: $frame guest frames, $demo_word of them drawn by the demo; ended with status 0 (log: $log)"
}

case "$mode" in
  run)
    # Only the program (and the demo it boots by default): no tests, no benchmarks.
    configure_and_build "$root/build" vexilcast "${main_build[@]}" -DVX_BUILD_BENCH=OFF
    if ! names_game_files "$@"; then
      # The demo needs the guest toolchain; without it there is no such target.
      # The list is read whole: a reader that stops at the first match would
      # end ninja by SIGPIPE, which pipefail counts as the test failing.
      targets=$(ninja -C "$root/build" -t targets all)
      if ! grep -q '^demo:' <<<"$targets"; then
        echo "vexilcast: the demo cannot be built: the guest toolchain (mipsel-linux-gnu-gcc, Debian's" >&2
        echo "           gcc-mipsel-linux-gnu) was not found. tools/deps.sh installs it; run this command" >&2
        echo "           again once it is in place, or give the program your own files:" >&2
        echo "           bash tools/setup.sh run -- --bios BIOS.bin --disc GAME.cue" >&2
        exit 1
      fi
      cmake --build "$root/build" -j "$jobs" --target demo
      # First, so that options taking a list (--audit-mod-plugins) keep theirs.
      set -- --bios "$root/build/demo/demo.rom" --disc "$root/build/demo/vexilcast_demo.cue" \
        --game "$root/build/demo/game.toml" "$@"
    fi
    if ensure_display; then
      # Nobody can click PLAY on a virtual display.
      if ! has_argument --launcher "$@"; then
        set -- --no-launcher "$@"
        echo "vexilcast: no display found, so the launcher is skipped and the game starts at once; run this command in a desktop session to open the launcher." >&2
      fi
      echo "vexilcast: the window opens on a virtual display ($DISPLAY); to see it, run this command in a desktop session, or capture the virtual screen with" >&2
      echo "           xwd -root -display $DISPLAY | convert xwd:- screen.png" >&2
    fi
    # Ctrl-C reaches the program too (and is passed on when only this shell
    # got it): it quits as from its window, and the command then ends as
    # interrupted, the virtual display after the program. The program runs in
    # the background because bash drops its own trap when a foreground child
    # it waited for handled the signal; it keeps the terminal's input and the
    # signals' default actions until it sets its own.
    interrupted="" program=""
    trap 'interrupted=130; [ -z "$program" ] || kill -INT "$program" 2>/dev/null || true' INT
    trap 'interrupted=143; [ -z "$program" ] || kill -TERM "$program" 2>/dev/null || true' TERM
    env --default-signal=INT,QUIT "$root/build/runtime/host/vexilcast" "$@" <&0 &
    program=$!
    # A trapped signal ends the wait early, while the program is still quitting.
    while :; do
      wait "$program" && status=0 || status=$?
      kill -0 "$program" 2>/dev/null || break
    done
    program=""
    exit "${interrupted:-$status}"
    ;;
  test)
    stage_end
    stage_begin "run command"
    check_run_command
    stage_end
    stage_begin "main build"
    # The benchmarks are built so that they keep compiling (no test runs
    # them); bench then runs them from this build without configuring again.
    configure_and_build "$root/build" "${main_build[@]}" -DVX_BUILD_BENCH=ON
    expect_no_rebuild "$root/build" "${main_build[@]}" -DVX_BUILD_BENCH=ON
    stage_end
    stage_begin tests
    # Window and audio tests: a virtual display when there is none, SDL's dummy audio.
    ensure_display || true
    export SDL_AUDIO_DRIVER=dummy
    # Each output line is also stamped for the x_screen lock figures.
    ctest --test-dir "$root/build" -j "$jobs" --output-on-failure |
      while IFS= read -r line; do
        printf '%s\n' "$line"
        printf '%s %s\n' "$EPOCHREALTIME" "$line" >&3
      done 3>"$root/build/ctest-stamped.log"
    xscreen_line=$(x_screen_report "$root/build" "$root/build/ctest-stamped.log")
    stage_end
    stage_begin "sanitizer build"
    build_sanitized core_test_programs fuzz_targets
    stage_end
    stage_begin "sanitizer tests"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
      ctest --test-dir "$root/build-san" -L core -j "$jobs" --output-on-failure
    stage_end
    stage_begin fuzz
    bash "$root/fuzz/run.sh" "$root/build-san" "${VX_FUZZ_SECONDS:-15}"
    stage_end
    ;;
  fuzz)
    build_sanitized fuzz_targets
    bash "$root/fuzz/run.sh" "$root/build-san" "${1:-600}"
    ;;
  bench)
    configure_and_build "$root/build" "${main_build[@]}" -DVX_BUILD_BENCH=ON
    # Some measure windows and the GPU: a virtual display when there is none,
    # and no sound device needed.
    ensure_display || true
    export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
    for b in "$root"/build/bench/*_bench; do "$b"; done
    ;;
esac
