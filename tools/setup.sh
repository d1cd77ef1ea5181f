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
  # Also after a failed or interrupted test run: the tests that ran held it.
  [ -z "$xscreen_log" ] || x_screen_report "$root/build" "$xscreen_log" || true
}

xvfb_pid="" run_dir="" bench_tmp="" run_deadline=0 run_status=0 xscreen_log="" test_folders=()
# The run-command stage's runs by name: the run command's pid while it runs,
# the session it runs in, and the debug port it was given.
declare -A run_pid=() run_sid=() run_port=()
on_exit() {
  [ "$mode" != test ] || stage_report
  local name
  for name in "${!run_pid[@]}"; do kill -- -"${run_pid[$name]}" 2>/dev/null || true; done
  [ -z "$run_dir" ] || rm -rf "$run_dir"
  [ -z "$bench_tmp" ] || rm -rf "$bench_tmp"
  [ ${#test_folders[@]} -eq 0 ] || rm -rf "${test_folders[@]}"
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
main_build=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_WERROR=ON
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
  cmake -S "$root" -B "$dir" -G Ninja -C "$deps_cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVX_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; exit 1; }
  cmake --build "$dir" -j "$jobs" --target "$@"
}

# in_clean_folders NAME BUILD COMMAND...: runs the tests of BUILD (COMMAND,
# ctest) with TMPDIR an empty folder of their own and from another empty
# folder, each test program in its empty working folder under
# BUILD/test-cwd; fails, naming what was left, when any of them is not empty
# afterwards: a test removes what it made on every way out.
in_clean_folders() {
  local name=$1 build=$2 status=0 tmp cwd folder left where
  shift 2
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/vx-test-tmp.XXXXXX")
  cwd=$(mktemp -d "${TMPDIR:-/tmp}/vx-test-cwd.XXXXXX")
  test_folders+=("$tmp" "$cwd")
  # What an earlier run left there is not this run's.
  [ ! -d "$build/test-cwd" ] || find "$build/test-cwd" -mindepth 2 -delete
  ( cd "$cwd" && export TMPDIR=$tmp && "$@" ) || status=$?
  for folder in "$tmp" "$cwd" "$build/test-cwd"; do
    [ -d "$folder" ] || continue
    case $folder in
      "$tmp") where="the temporary folder (TMPDIR=$tmp)" left=$(find "$folder" -mindepth 1) ;;
      "$cwd") where="the folder ctest ran from ($cwd)" left=$(find "$folder" -mindepth 1) ;;
      *) where="the test programs' working folders ($folder/<program>)" left=$(find "$folder" -mindepth 2) ;;
    esac
    [ -n "$left" ] || continue
    echo "setup.sh: the $name left these in $where:" >&2
    sed "s|^$folder/||" <<<"$left" | sort | sed -n '1,50p' >&2
    (($(wc -l <<<"$left") <= 50)) || echo "  ... and $(($(wc -l <<<"$left") - 50)) more" >&2
    ((status != 0)) || status=1
  done
  rm -rf "$tmp" "$cwd"
  return $status
}

# The main build's tests; each output line is also stamped for the x_screen
# lock figures, which the closing report reads.
main_ctest() {
  ctest --test-dir "$root/build" -j "$jobs" --output-on-failure |
    while IFS= read -r line; do
      printf '%s\n' "$line"
      printf '%s %s\n' "$EPOCHREALTIME" "$line" >&3
    done 3>"$xscreen_log"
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

# Whether SDL could open a sound device here: a sound server's socket
# (PulseAudio, PipeWire) or an ALSA playback device.
sound_device_present() {
  [ -z "${PULSE_SERVER:-}" ] || return 0
  local run=${XDG_RUNTIME_DIR:-}
  if [ -n "$run" ] && { [ -S "$run/pulse/native" ] || [ -S "$run/pipewire-0" ]; }; then return 0; fi
  compgen -G '/dev/snd/pcmC*D*p' >/dev/null
}

# One request line to the debug server, one reply line back (empty when
# nobody answers). A subshell: the connection never stays open in the caller.
debug_ask() (
  reply=""
  { exec 3<>"/dev/tcp/127.0.0.1/$1" && printf '%s\n' "$2" >&3 && IFS= read -r -t 10 reply <&3; } 2>/dev/null
  printf '%s' "$reply"
)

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

# Whether the X server of DISPLAY answers (a keymap read: one round trip).
# The keymap goes to standard output: given a file, xkbcomp replaces it,
# and as root /dev/null itself would become a plain file.
x_answers() { xkbcomp -w 0 "$1" - >/dev/null 2>&1; }

# display_lives DISPLAY XVFB: the virtual display answers after a signal its
# group was sent; had it been sent the signal too, it would have taken it
# before any request. A server still running when a request failed is asked
# once more.
display_lives() {
  local i
  x_answers ":$1" && return 0
  for ((i = 0; i < 50; i++)); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$2" 2>/dev/null && x_answers ":$1"
}

# signal_taken PID NUMBER: the process has no signal NUMBER pending (its
# handler ran, or it has ended).
signal_taken() {
  local key mask
  [ -r "/proc/$1/status" ] || return 0
  while read -r key mask; do
    case $key in
      SigPnd: | ShdPnd:) if (((16#$mask >> ($2 - 1)) & 1)); then return 1; fi ;;
    esac
  done 2>/dev/null <"/proc/$1/status"
  return 0
}

# A TCP port nobody on this machine uses now, outside the range the system
# takes ports for outgoing connections from, and given to no earlier run of
# the stage: no run shares the default 4370, or another run's port.
free_port() {
  local lo=32768 hi=60999 used=" ${run_port[*]} " f address port i
  read -r lo hi 2>/dev/null </proc/sys/net/ipv4/ip_local_port_range || true
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    while read -r _ address _; do
      if [[ $address == *:* ]]; then used+="$((16#${address##*:})) "; fi
    done <"$f"
  done
  for ((i = 0; i < 1000; i++)); do
    port=$((10000 + (RANDOM * 32768 + RANDOM) % 50000))
    if ((port >= lo && port <= hi)) || [[ $used == *" $port "* ]]; then continue; fi
    echo "$port"
    return 0
  done
  echo "setup.sh: found no free TCP port for the run command's debug server" >&2
  return 1
}

# run_log NAME STREAM: the file the stage's run NAME writes its standard
# output (STREAM stdout) or its standard error (stderr) to.
run_log() { echo "$root/build.run-command-$1.$2.log"; }

# run_failed NAME MESSAGE: says why the check failed, with the run's output.
run_failed() {
  local stream
  echo "setup.sh: the run command's $1 run $2; its output:" >&2
  for stream in stdout stderr; do
    echo "--- $(run_log "$1" "$stream"):" >&2
    tail -n 30 "$(run_log "$1" "$stream")" >&2
  done
  return 1
}

# start_run_command NAME [ARGS...]: the README's run command as a user starts
# it on a machine without a display, with a debug port of its own and ARGS
# for the program, the signals a terminal leaves it (a background job of
# this script would ignore Ctrl-C) and no standard input, in a session of
# its own, from a working folder of its own.
start_run_command() {
  local name=$1 port drivers=(SDL_AUDIO_DRIVER=dummy)
  shift
  port=$(free_port) || return 1
  run_port[$name]=$port
  # The first run has no SDL driver chosen, as in a user's shell: the command chooses them.
  [ "$name" != demo ] || drivers=(-u SDL_AUDIO_DRIVER -u SDL_VIDEO_DRIVER)
  ( cd "$run_dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u PSX_UNWATCHED_DISPLAY "${drivers[@]}" \
      PSX_DEBUG_SERVER=1 setsid env --default-signal=INT,QUIT bash "$root/tools/setup.sh" run -- \
      --debug-port "$port" "$@" </dev/null >"$(run_log "$name" stdout)" 2>"$(run_log "$name" stderr)" ) &
  run_pid[$name]=$! run_sid[$name]=$!
}

# end_of_run NAME SECONDS: waits for the run to end; run_status is its
# status, or 255 when it did not end in time.
end_of_run() {
  local pid=${run_pid[$1]} deadline=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    run_status=255
    return
  fi
  wait "$pid" && run_status=0 || run_status=$?
  unset "run_pid[$1]"
}

# still_running NAME WHEN: fails, saying so, once the run has ended.
still_running() {
  kill -0 "${run_pid[$1]}" 2>/dev/null && return 0
  end_of_run "$1" 0
  run_failed "$1" "ended with status $run_status $2"
}

# The pids of the run's program.
program_pids() { session_processes "${run_sid[$1]}" vexilcast | cut -d' ' -f1; }

# await_start NAME [ENDS]: waits for the run's program to start (the build
# before it bounded apart, generously: two cores build it from nothing), or
# with ENDS for the run to end. Sets run_deadline, 5 minutes after.
await_start() {
  local deadline=$((SECONDS + 2400))
  while [ -z "$(program_pids "$1")" ]; do
    [ -z "${2:-}" ] || kill -0 "${run_pid[$1]}" 2>/dev/null || break
    still_running "$1" "before the program started" || return 1
    ((SECONDS < deadline)) || { run_failed "$1" "did not start the program within 40 minutes"; return 1; }
    sleep 0.1
  done
  run_deadline=$((SECONDS + 300))
}

# await_play NAME FRAMES: the run's program starts, its own debug server says
# it listens on the run's port (nothing is asked there before: another
# program may answer on a port, and then this run's server could not bind
# it and says so), and the guest reaches FRAMES frames within 5 minutes of
# the program's start.
await_play() {
  local name=$1 want=$2 frame=0 out listening failed
  out=$(run_log "$name" stdout)
  listening="vexilcast: debug server LISTENING on 127.0.0.1:${run_port[$name]}"
  await_start "$name" || return 1
  until grep -qxF "$listening" "$out"; do
    failed=$(grep -m 1 "debug server .*FAILED" "$out") || true
    [ -z "$failed" ] || { run_failed "$name" "could not start its debug server: $failed"; return 1; }
    still_running "$name" "before its debug server listened on port ${run_port[$name]}" || return 1
    ((SECONDS < run_deadline)) ||
      { run_failed "$name" "did not say \"$listening\" within 5 minutes of the program's start"; return 1; }
    sleep 0.2
  done
  while ((frame < want)); do
    still_running "$name" "before the guest's frame $want" || return 1
    ((SECONDS < run_deadline)) ||
      { run_failed "$name" "ran $frame guest frames in the 5 minutes after the program started"; return 1; }
    sleep 0.5
    frame=$(debug_frame "${run_port[$name]}")
  done
}

# run_display NAME: the number of the virtual display the run named.
run_display() {
  sed -n 's/^vexilcast: the window opens on a virtual display (:\([0-9]*\)).*/\1/p' "$(run_log "$1" stderr)"
}

# no_process_left NAME WHEN and no_x_error NAME WHEN: nothing of the run
# still runs, and its program never lost its X connection.
no_process_left() {
  [ -z "$(session_processes "${run_sid[$1]}")" ] ||
    { run_failed "$1" "left processes $2: $(session_processes "${run_sid[$1]}" | tr '\n' ' ')"; return 1; }
}
no_x_error() {
  ! grep -qE 'X connection|XIO|X Error' "$(run_log "$1" stderr)" ||
    { run_failed "$1" "lost its X connection $2"; return 1; }
}

# quit_run NAME: the debug server's quit, asked on the run's own port, ends
# it with status 0 and nothing left.
quit_run() {
  debug_ask "${run_port[$1]}" '{"cmd":"quit"}' >/dev/null
  end_of_run "$1" 60
  ((run_status == 0)) || { run_failed "$1" "ended with status $run_status after quit, not 0"; return 1; }
  no_process_left "$1" "after quit"
}

# said_once NAME WHO WHAT: of all the run's output, exactly one line names
# WHO; it is on standard error and says WHAT (extended regular expressions,
# WHAT in any case).
said_once() {
  local on_out on_err line
  on_out=$(grep -cE -- "$2" "$(run_log "$1" stdout)") || true
  on_err=$(grep -cE -- "$2" "$(run_log "$1" stderr)") || true
  line=$(grep -m 1 -E -- "$2" "$(run_log "$1" stderr)") || true
  ((on_out == 0 && on_err == 1)) && grep -qiE -- "$3" <<<"$line" && return 0
  run_failed "$1" "named /$2/ on $on_err lines of standard error and $on_out of standard output, not once on standard error saying /$3/"
}

# ended_by_signal NAME SIGNAL DISPLAY XVFB: the run's program held stopped
# after SIGNAL was sent, its virtual display still answers; let go, the
# program quits and the run ends with 128 + the signal's number, nothing of
# it left, its display (Xvfb XVFB) gone and no X error.
ended_by_signal() {
  local name=$1 signal=$2 display=$3 xvfb=$4 want
  want=$((128 + $(kill -l "$signal")))
  if ! display_lives "$display" "$xvfb"; then
    hold_program "$name" CONT
    run_failed "$name" "let its virtual display (:$display) end at SIG$signal before the program had quit"
    return 1
  fi
  hold_program "$name" CONT
  end_of_run "$name" 60
  ((run_status == want)) || { run_failed "$name" "ended with status $run_status after SIG$signal, not $want"; return 1; }
  no_process_left "$name" "after SIG$signal" || return 1
  [ -z "$xvfb" ] || ! kill -0 "$xvfb" 2>/dev/null ||
    { run_failed "$name" "left its virtual display (Xvfb $xvfb) running after SIG$signal"; return 1; }
  no_x_error "$name" "at SIG$signal"
}

# hold_program NAME STOP|CONT: stops or continues the run's program.
hold_program() {
  local pid
  for pid in $(program_pids "$1"); do kill -"$2" "$pid" 2>/dev/null || true; done
}

# The README's run command as a new user runs it, on a build folder that
# may not exist yet: it builds the program and the demo and plays it. Each
# run has a debug port of its own, which counts its frames once its own
# server said it listens there. Ctrl-C ends the first run, the debug
# server's quit a second one started while the first plays (its card 1 is
# in use) and one with options, a hang-up the last; one with a missing disc
# ends by itself. Also: --help prints the usage before any install step.
check_run_command() {
  local card=$root/build/runtime/host/card1.mcd runs_before runs_after frame word1 word2 display xvfb pid
  local port frames2 missing started i reply slot=""
  check_usage || return 1
  run_dir=$(mktemp -d)

  # No display, no options but its port: the demo plays at once on a virtual
  # display that the program is told nobody watches.
  runs_before=$(card_runs "$card")
  start_run_command demo || return 1
  await_play demo 120 || return 1
  port=${run_port[demo]}
  word1=$(demo_frame_word "$port")
  frame=$(debug_frame "$port")
  # The guest's vblanks count even while a boot ROM waits; the demo's own
  # frame word says it is the demo that runs.
  while (($(debug_frame "$port") < frame + 30 && SECONDS < run_deadline)); do sleep 0.2; done
  word2=$(demo_frame_word "$port")
  ((word1 > 0 && word2 > word1)) ||
    { run_failed demo "ran the guest, but the demo's frame word went from $word1 to $word2"; return 1; }
  grep -q "the launcher is skipped" "$(run_log demo stderr)" || { run_failed demo "did not say that it skipped the launcher"; return 1; }
  display=$(run_display demo)
  [ -n "$display" ] || { run_failed demo "did not name its virtual display"; return 1; }
  read -r xvfb 2>/dev/null <"/tmp/.X$display-lock" || xvfb=""
  pid=$(program_pids demo | head -n 1)
  tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "PSX_UNWATCHED_DISPLAY=1" ||
    { run_failed demo "did not tell its program that nobody watches the virtual display (PSX_UNWATCHED_DISPLAY=1)"; return 1; }
  # Started with no SDL driver chosen: nothing is said of a Wayland session
  # or of sound devices that are not there; without a sound device the
  # command says once that the game plays silent.
  if grep -qE 'XDG_RUNTIME_DIR|ALSA lib' "$(run_log demo stderr)"; then
    run_failed demo "said what SDL could not open: $(grep -m 1 -E 'XDG_RUNTIME_DIR|ALSA lib' "$(run_log demo stderr)")"
    return 1
  fi
  if ! sound_device_present; then
    said_once demo 'sound device|audio device' "no sound device found.*dummy audio driver" || return 1
    echo "ci: run command without a sound device: SDL's dummy audio driver chosen and said once, no ALSA or XDG_RUNTIME_DIR line"
  fi

  # A second run while the first plays: its card 1 is in use, a warning that
  # waits for nobody. It plays, says so once, and quits at its server's quit.
  start_run_command second || return 1
  await_play second 60 || return 1
  said_once second 'card1\.mcd|[Mm]emory card 1([^0-9]|$)' "in use" || return 1
  frames2=$(debug_frame "${run_port[second]}")
  quit_run second || return 1
  echo "ci: run command while one plays: card 1 in use said once on standard error, $frames2 guest frames without a click, quit on its own port ended it with status 0"
  still_running demo "while a second run played" || return 1

  # Ctrl-C: the whole group gets SIGINT, the program quits as from its window.
  # The program is held meanwhile: the virtual display must still answer
  # after the signal, as the program quits from it first.
  hold_program demo STOP
  kill -INT -- -"${run_sid[demo]}" 2>/dev/null || true
  ended_by_signal demo INT "$display" "$xvfb" || return 1
  grep -q '"exit_origin": *"signal_sigint"' "$run_dir/psx_last_run_report.json" 2>/dev/null ||
    { run_failed demo "left no run report of a Ctrl-C in its working folder"; return 1; }
  runs_after=$(card_runs "$card")
  ((runs_after > runs_before)) ||
    { run_failed demo "did not write the demo's run count to $card ($runs_before before, $runs_after after)"; return 1; }
  echo "ci: run command: the demo's frame word went from $word1 to $word2 by guest frame $((frame + 30)) on port $port; Ctrl-C ended it with status 130, its virtual display answering until the program had quit; card 1 counts $runs_after runs"

  # Only options after --: the demo is still the game, with its savestates.
  start_run_command options --renderer software --memcard-dir "$run_dir/cards" || return 1
  await_play options 60 || return 1
  reply=$(debug_ask "${run_port[options]}" '{"cmd":"savestate","op":"save","slot":3}')
  [[ $reply == *'"ok":true'* ]] || { run_failed options "refused a savestate: $reply"; return 1; }
  while [ -z "$slot" ] && ((SECONDS < run_deadline)); do
    slot=$(find "$run_dir/cards" -name 'state_*_slot03.pst' -size +0 -print -quit 2>/dev/null) || true
    [ -n "$slot" ] || sleep 0.2
  done
  [ -n "$slot" ] || { run_failed options "wrote no savestate slot in $run_dir/cards"; return 1; }
  quit_run options || return 1
  # Standard output is whole once the program has ended.
  grep -q "renderer backend requested: software" "$(run_log options stdout)" ||
    { run_failed options "did not take --renderer software"; return 1; }
  echo "ci: run command with options: the demo's savestate slot 3 written, quit ended it with status 0"

  # A disc that is not there: said once, and the run ends with status 1 by
  # itself, no box waiting on the virtual display.
  missing=$run_dir/missing.cue
  start_run_command missing-disc --bios "$root/build/demo/demo.rom" --disc "$missing" || return 1
  await_start missing-disc ends || return 1
  started=$SECONDS
  end_of_run missing-disc 30
  ((run_status != 255)) || { run_failed missing-disc "did not end within 30 s of the program's start"; return 1; }
  ((run_status == 1)) || { run_failed missing-disc "ended with status $run_status, not 1"; return 1; }
  said_once missing-disc 'missing\.cue' "not found|no such file" || return 1
  no_process_left missing-disc "at its end" || return 1
  echo "ci: run command with a missing disc: ended by itself in $((SECONDS - started)) s with status 1, the reason once on standard error"

  # The terminal closed: SIGHUP to the command's group, the program held. The
  # command must end neither before the program nor its virtual display; a
  # command that ended at the signal itself has done so long before the 2 s.
  start_run_command hangup || return 1
  await_play hangup 60 || return 1
  display=$(run_display hangup)
  read -r xvfb 2>/dev/null <"/tmp/.X$display-lock" || xvfb=""
  hold_program hangup STOP
  kill -HUP -- -"${run_sid[hangup]}" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do signal_taken "${run_sid[hangup]}" 1 && break; sleep 0.1; done
  for ((i = 0; i < 20; i++)); do kill -0 "${run_pid[hangup]}" 2>/dev/null || break; sleep 0.1; done
  if ! kill -0 "${run_pid[hangup]}" 2>/dev/null; then
    hold_program hangup CONT
    run_failed hangup "ended at a hang-up before its program had quit"
    return 1
  fi
  ended_by_signal hangup HUP "$display" "$xvfb" || return 1
  echo "ci: run command at a hang-up: status 129, the program quit before its virtual display, nothing left (logs: $(run_log '*' '*'))"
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
      # Nobody watches the display this command started: the program says
      # on standard error what it would ask in a box, and waits for no click.
      export PSX_UNWATCHED_DISPLAY=1
      # That display is an X one: SDL need not look for a Wayland session
      # first, which says "XDG_RUNTIME_DIR is invalid or not set" where there is none.
      [ -n "${SDL_VIDEO_DRIVER:-}" ] || export SDL_VIDEO_DRIVER=x11
      # Nobody can click PLAY on a virtual display.
      if ! has_argument --launcher "$@"; then
        set -- --no-launcher "$@"
        echo "vexilcast: no display found, so the launcher is skipped and the game starts at once; run this command in a desktop session to open the launcher." >&2
      fi
      echo "vexilcast: the window opens on a virtual display ($DISPLAY); to see it, run this command in a desktop session, or capture the virtual screen with" >&2
      echo "           xwd -root -display $DISPLAY | convert xwd:- screen.png" >&2
      # Without a sound device each of SDL's audio drivers would say why it
      # cannot open one (ALSA's lines) before the game goes on silent.
      if [ -z "${SDL_AUDIO_DRIVER:-}" ] && ! sound_device_present; then
        export SDL_AUDIO_DRIVER=dummy
        echo "vexilcast: no sound device found, so the game plays without sound (SDL's dummy audio driver); set SDL_AUDIO_DRIVER to choose another." >&2
      fi
    fi
    # A signal that would end this shell (a Ctrl-C, a hang-up when the
    # terminal closes, SIGTERM, ...) reaches the program too: the same
    # signal where it quits as from its window, SIGTERM for the others. The
    # command then ends with 128 + the first signal's number, the virtual
    # display after the program (on_exit). The program runs in the
    # background because bash drops its own trap when a foreground child it
    # waited for handled the signal; it keeps the terminal's input and the
    # signals' default actions until it sets its own.
    interrupted="" forward="" program=""
    # shellcheck disable=SC2317 # called by the traps below
    on_signal() {
      [ -n "$interrupted" ] || interrupted=$((128 + $2))
      case $1 in INT | TERM | HUP) forward=$1 ;; *) forward=TERM ;; esac
      [ -z "$program" ] || kill -"$forward" "$program" 2>/dev/null || true
    }
    for sig in HUP INT QUIT USR1 USR2 PIPE ALRM TERM XCPU XFSZ VTALRM PROF; do
      # shellcheck disable=SC2064 # the signal's name and number, fixed now
      trap "on_signal $sig $(kill -l "$sig")" "$sig"
    done
    [ -z "$interrupted" ] || exit "$interrupted"
    env --default-signal=INT,QUIT "$root/build/runtime/host/vexilcast" "$@" <&0 &
    program=$!
    # A signal taken before the program's pid was known.
    [ -z "$forward" ] || kill -"$forward" "$program" 2>/dev/null || true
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
    xscreen_log=$root/build/ctest-stamped.log
    in_clean_folders tests "$root/build" main_ctest
    stage_end
    stage_begin "sanitizer build"
    build_sanitized core_test_programs fuzz_targets
    stage_end
    stage_begin "sanitizer tests"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
      in_clean_folders "sanitizer tests" "$root/build-san" ctest --test-dir "$root/build-san" -L core -j "$jobs" --output-on-failure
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
    # Each removes what it writes; a temporary folder of the run's own, gone
    # at its end, also takes what a killed one left there.
    bench_tmp=$(mktemp -d)
    export TMPDIR=$bench_tmp
    for b in "$root"/build/bench/*_bench; do "$b"; done
    ;;
esac
