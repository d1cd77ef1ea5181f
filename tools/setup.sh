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

xvfb_pid="" run_check_pid="" run_dir="" run_port="" run_deadline=0 run_status=0
on_exit() {
  [ "$mode" != test ] || stage_report
  [ -z "$run_check_pid" ] || kill -- -"$run_check_pid" 2>/dev/null || true
  [ -z "$run_dir" ] || rm -rf "$run_dir"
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

# The processes of session SID named NAME (all when no NAME), one
# "pid name" line each.
session_processes() {
  local sid=$1 name=${2:-} f stat comm
  for f in /proc/[0-9]*/stat; do
    read -r stat 2>/dev/null <"$f" || continue
    comm=${stat#*\(} comm=${comm%\)*}
    set -- ${stat##*) }
    [ "$4" = "$sid" ] || continue
    [ -z "$name" ] || [ "$comm" = "$name" ] || continue
    f=${f#/proc/} && echo "${f%/stat} $comm"
  done
}

# The guest frame the debug server counts, and the demo's own frame word
# (0 when nobody answers).
debug_frame() {
  local reply
  reply=$(debug_ask "$1" '{"cmd":"frame"}')
  [[ $reply =~ \"frame\":([0-9]+) ]] && echo "${BASH_REMATCH[1]}" || echo 0
}
demo_frame_word() {
  local reply
  reply=$(debug_ask "$1" '{"cmd":"mem_words","addr":"0x801FF010","count":1}')
  [[ $reply =~ \"words\":\[\"(0x[0-9a-fA-F]+)\" ]] && echo $((BASH_REMATCH[1])) || echo 0
}

# The run count the demo keeps on memory card 1 (its save block in sector
# 64: a magic word of 8 bytes, then the count); 0 without a card.
card_runs() {
  local runs
  runs=$(od -An -tu4 -j $((64 * 128 + 8)) -N4 "$1" 2>/dev/null | tr -d ' ') || true
  echo "${runs:-0}"
}

# run_failed LOG MESSAGE: says why the check failed, with the run's output.
run_failed() {
  echo "setup.sh: the run command $2; its output:" >&2
  tail -n 40 "$1" >&2
  return 1
}

# start_run_command LOG [ARGS...]: the README's run command as a user starts
# it on a machine without a display, with the signals a terminal leaves it (a
# background job of this script would ignore Ctrl-C), in a session of its
# own, from a working folder of its own.
start_run_command() {
  local log=$1
  shift
  ( cd "$run_dir" && exec env -u DISPLAY PSX_DEBUG_SERVER=1 SDL_AUDIO_DRIVER=dummy \
      setsid env --default-signal=INT,QUIT bash "$root/tools/setup.sh" run "$@" </dev/null >"$log" 2>&1 ) &
  run_check_pid=$!
}

# end_of_run SECONDS: waits for the run command to end; run_status is its
# status, or 255 when it did not end in time.
end_of_run() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$run_check_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$run_check_pid" 2>/dev/null; then
    run_status=255
    return
  fi
  wait "$run_check_pid" && run_status=0 || run_status=$?
  run_check_pid=""
}

# await_frames LOG FRAMES: waits for the program to start (the build before
# it bounded apart, generously: two cores build it from nothing), then for
# the guest to reach FRAMES frames within 5 minutes of the program's start.
# Sets run_deadline, the end of those 5 minutes.
await_frames() {
  local log=$1 want=$2 frame=0 deadline=$((SECONDS + 2400))
  while [ -z "$(session_processes "$run_check_pid" vexilcast)" ]; do
    kill -0 "$run_check_pid" 2>/dev/null ||
      { end_of_run 0; run_failed "$log" "ended with status $run_status before the program started"; return 1; }
    ((SECONDS < deadline)) || { run_failed "$log" "did not start the program within 40 minutes"; return 1; }
    sleep 0.5
  done
  run_deadline=$((SECONDS + 300))
  while ((frame < want)); do
    kill -0 "$run_check_pid" 2>/dev/null ||
      { end_of_run 0; run_failed "$log" "ended with status $run_status before the guest's frame $want"; return 1; }
    ((SECONDS < run_deadline)) ||
      { run_failed "$log" "ran $frame guest frames in the 5 minutes after the program started"; return 1; }
    sleep 0.5
    frame=$(debug_frame "$run_port")
  done
}

# The README's run command as a new user runs it, on a build folder that
# may not exist yet: it builds the program and the demo and plays it. The
# debug server counts the frames; Ctrl-C ends the first run, its quit the
# second. Also: --help prints the usage before any install step.
check_run_command() {
  local log=$root/build.run-command.log log2=$root/build.run-command-options.log
  local card=$root/build/runtime/host/card1.mcd runs_before runs_after frame word1 word2 display xvfb sid last
  run_port=4370
  if { exec 3<>"/dev/tcp/127.0.0.1/$run_port"; } 2>/dev/null; then
    exec 3>&-
    echo "setup.sh: port $run_port is taken; the run command's check needs it for the debug server" >&2
    return 1
  fi
  check_usage || return 1
  run_dir=$(mktemp -d)

  # No display, no options: the demo plays at once on a virtual display.
  runs_before=$(card_runs "$card")
  start_run_command "$log"
  await_frames "$log" 120 || return 1
  word1=$(demo_frame_word "$run_port")
  frame=$(debug_frame "$run_port")
  # The guest's vblanks count even while a boot ROM waits; the demo's own
  # frame word says it is the demo that runs.
  while (($(debug_frame "$run_port") < frame + 30 && SECONDS < run_deadline)); do sleep 0.2; done
  word2=$(demo_frame_word "$run_port")
  ((word1 > 0 && word2 > word1)) ||
    { run_failed "$log" "ran the guest, but the demo's frame word went from $word1 to $word2"; return 1; }
  grep -q "the launcher is skipped" "$log" || { run_failed "$log" "did not say that it skipped the launcher"; return 1; }
  display=$(sed -n 's/^vexilcast: the window opens on a virtual display (:\([0-9]*\)).*/\1/p' "$log")
  [ -n "$display" ] || { run_failed "$log" "did not name its virtual display"; return 1; }
  read -r xvfb 2>/dev/null <"/tmp/.X$display-lock" || xvfb=""
  # Ctrl-C: the whole group gets SIGINT, the program quits as from its window.
  sid=$run_check_pid
  kill -INT -- -"$sid" 2>/dev/null || true
  end_of_run 60
  ((run_status == 130)) || { run_failed "$log" "ended with status $run_status after Ctrl-C, not 130"; return 1; }
  [ -z "$(session_processes "$sid")" ] ||
    { run_failed "$log" "left processes after Ctrl-C: $(session_processes "$sid" | tr '\n' ' ')"; return 1; }
  [ -z "$xvfb" ] || ! kill -0 "$xvfb" 2>/dev/null ||
    { run_failed "$log" "left its virtual display (Xvfb $xvfb) running after Ctrl-C"; return 1; }
  last=$(tail -n 1 "$log")
  [[ ! $last =~ X\ connection|XIO|X\ Error ]] || { run_failed "$log" "lost its X connection at Ctrl-C"; return 1; }
  grep -q '"exit_origin": *"signal_sigint"' "$run_dir/psx_last_run_report.json" 2>/dev/null ||
    { run_failed "$log" "left no run report of a Ctrl-C in its working folder"; return 1; }
  runs_after=$(card_runs "$card")
  ((runs_after > runs_before)) ||
    { run_failed "$log" "did not write the demo's run count to $card ($runs_before before, $runs_after after)"; return 1; }
  echo "ci: run command: the demo's frame word went from $word1 to $word2 by guest frame $((frame + 30)); Ctrl-C ended it with status 130, card 1 counts $runs_after runs (log: $log)"

  # Only options after --: the demo is still the game, with its savestates.
  start_run_command "$log2" -- --renderer software --memcard-dir "$run_dir/cards"
  await_frames "$log2" 60 || return 1
  local reply slot=""
  reply=$(debug_ask "$run_port" '{"cmd":"savestate","op":"save","slot":3}')
  [[ $reply == *'"ok":true'* ]] || { run_failed "$log2" "refused a savestate: $reply"; return 1; }
  while [ -z "$slot" ] && ((SECONDS < run_deadline)); do
    slot=$(find "$run_dir/cards" -name 'state_*_slot03.pst' -size +0 -print -quit 2>/dev/null) || true
    [ -n "$slot" ] || sleep 0.2
  done
  [ -n "$slot" ] || { run_failed "$log2" "wrote no savestate slot in $run_dir/cards"; return 1; }
  debug_ask "$run_port" '{"cmd":"quit"}' >/dev/null
  end_of_run 60
  ((run_status == 0)) || { run_failed "$log2" "ended with status $run_status after quit"; return 1; }
  # Standard output is whole once the program has ended.
  grep -q "renderer backend requested: software" "$log2" || { run_failed "$log2" "did not take --renderer software"; return 1; }
  echo "ci: run command with options: the demo's savestate slot 3 written, ended with status 0 (log: $log2)"
  rm -rf "$run_dir"
  run_dir=""
}

# --help and an unknown mode print the usage before any install step: a copy
# of this script beside a deps.sh that only leaves a mark shows it.
check_usage() {
  local dir out status
  dir=$(mktemp -d)
  mkdir "$dir/tools"
  cp "$root/tools/setup.sh" "$dir/tools/"
  printf '#!/usr/bin/env bash\ntouch "%s/installed"\n' "$dir" >"$dir/tools/deps.sh"
  out=$(bash "$dir/tools/setup.sh" --help 2>/dev/null) && status=0 || status=$?
  if ((status != 0)) || [[ $out != *"tools/setup.sh run"* ]] || [ -e "$dir/installed" ]; then
    echo "setup.sh: --help ended with status $status$([ ! -e "$dir/installed" ] || echo ", after the install step"); it printed:" >&2
    printf '%s\n' "$out" >&2
    rm -rf "$dir"
    return 1
  fi
  out=$(bash "$dir/tools/setup.sh" no-such-mode 2>&1 >/dev/null) && status=0 || status=$?
  if ((status != 2)) || [[ $out != *"tools/setup.sh run"* ]] || [ -e "$dir/installed" ]; then
    echo "setup.sh: an unknown mode ended with status $status$([ ! -e "$dir/installed" ] || echo ", after the install step"); it printed:" >&2
    printf '%s\n' "$out" >&2
    rm -rf "$dir"
    return 1
  fi
  rm -rf "$dir"
  echo "ci: setup.sh --help: the usage and status 0, an unknown mode status 2, neither ran the install step"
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
