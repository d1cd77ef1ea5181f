#!/usr/bin/env bash
# Installs the project's build/test dependencies on Debian 12 and builds the
# few libraries bookworm lacks (SDL3, libchdr; ImGui as source) into a
# version-keyed cache. Idempotent: a prepared machine returns in seconds.
#
#   tools/deps.sh                 install/build as needed; last stdout line is
#                                 "deps: <path of deps.cmake>"
#   tools/deps.sh --print-cmake   print the deps.cmake path only (no install)
#   tools/deps.sh --refresh       re-resolve the newest served source versions
#
# Env: VEXILCAST_DEPS_DIR (cache, default /var/cache/vexilcast-deps).
set -euo pipefail

DEPS="${VEXILCAST_DEPS_DIR:-/var/cache/vexilcast-deps}"
CMAKE_FILE="$DEPS/deps.cmake"
LOGS="$DEPS/logs"
# Bump when build flags change, so cached builds are redone.
RECIPE=1
STAMP=".vx-installed-r$RECIPE"
SRC_LIST=/etc/apt/sources.list.d/vexilcast-src.sources
NEWER_SUITES="trixie sid"

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-o Acquire::Retries=3)

log() { echo "deps: $*" >&2; }
die() { echo "deps: error: $*" >&2; exit 1; }

REFRESH=0
case "${1:-}" in
  --print-cmake)
    [[ -f $CMAKE_FILE ]] || die "$CMAKE_FILE missing; run tools/deps.sh first"
    echo "$CMAKE_FILE"; exit 0 ;;
  --refresh) REFRESH=1 ;;
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) die "unknown argument: $1 (try --help)" ;;
esac

as_root() {
  if [[ $EUID -eq 0 ]]; then "$@"
  elif command -v sudo >/dev/null; then sudo -E "$@"
  else die "need root for: $*"; fi
}

# Runs a long step with output in a log file; shows its tail on failure.
run_logged() {
  local name=$1; shift
  local f="$LOGS/$name.log"
  if ! "$@" >"$f" 2>&1; then
    echo "deps: step '$name' failed; last lines of $f:" >&2
    tail -n 60 "$f" >&2
    return 1
  fi
}

# Newest first by Debian version ordering.
sort_versions_desc() {
  local out=() v i j
  for v in "$@"; do
    i=${#out[@]}
    out+=("$v")
    while (( i > 0 )); do
      j=$((i - 1))
      if dpkg --compare-versions "${out[i]}" gt "${out[j]}"; then
        local t=${out[i]}; out[i]=${out[j]}; out[j]=$t; i=$j
      else break; fi
    done
  done
  printf '%s\n' "${out[@]}"
}

if [[ ! -d $DEPS || ! -w $DEPS ]]; then
  as_root mkdir -p "$DEPS"
  [[ -w $DEPS ]] || as_root chown "$(id -u):$(id -g)" "$DEPS"
fi
mkdir -p "$LOGS" "$DEPS/src"
# Parallel callers (dev shell + CI) must not build into the same prefix.
exec 9>"$DEPS/.lock"
flock 9

# ---------------------------------------------------------------- packages
PKGS=(
  # build tools
  cmake ninja-build g++ pkg-config git dpkg-dev xz-utils ca-certificates lld
  # clang with libFuzzer and the sanitizer runtimes for fuzz/
  clang libclang-rt-dev
  # libraries used by the project
  libtoml11-dev libfmt-dev zlib1g-dev libzstd-dev libwebp-dev libstb-dev
  libxxhash-dev nlohmann-json3-dev libopenxr-dev libopenxr-loader1
  # the OpenXR validation layer, for one scripted session under it
  openxr-layer-corevalidation
  libjsoncpp-dev libgtest-dev libgmock-dev libbenchmark-dev
  # images and movie folders the texture tests write at test time
  python3-pil python3-xxhash
  # mod archives from other writers in the archive installer's tests
  python3 zip
  # the toolchain pack: fetched with curl, unpacked with bsdtar
  curl libarchive-tools
  # headless GL/Vulkan for tests (llvmpipe, lavapipe)
  xvfb xauth x11-xkb-utils xkb-data libgl1-mesa-dri libglx-mesa0
  libegl-mesa0 mesa-vulkan-drivers libvulkan1 libgl-dev libegl-dev
  libgles-dev libvulkan-dev glslang-tools vulkan-validationlayers
  # what SDL3 needs to build its X11/Wayland video and ALSA/Pulse audio
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev
  libxi-dev libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev
  wayland-protocols libdecor-0-dev libasound2-dev libpulse-dev libudev-dev
  libdbus-1-dev libunwind-dev
  # PS1 (MIPS R3000) cross tools and CD image tools
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu mame-tools genisoimage
  # the VCDIFF decoder that builds a mod's derived disc
  xdelta3
  # measuring rendered sound in tests
  sox
  # counting the running program's system calls in tests
  strace
  # the launcher's fonts
  fonts-lato fonts-noto-core
)

missing_pkgs() {
  local -A ok=()
  local name status
  while read -r name status; do
    [[ $status == installed ]] && ok[$name]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PKGS[@]}" 2>/dev/null || true)
  for name in "${PKGS[@]}"; do
    [[ -n ${ok[$name]:-} ]] || echo "$name"
  done
}

mapfile -t MISSING < <(missing_pkgs)
if (( ${#MISSING[@]} )); then
  log "installing ${#MISSING[@]} Debian packages (log: $LOGS/apt-install.log)"
  run_logged apt-update as_root apt-get "${APT_OPTS[@]}" update
  run_logged apt-install as_root apt-get "${APT_OPTS[@]}" install -y --no-install-recommends "${MISSING[@]}"
fi

# ------------------------------------------------------ newer-suite sources
# Writes a deb-src-only entry for newer suites, copying URIs and Signed-By of
# this machine's own Debian entry. deb-src never brings newer binaries in.
write_src_list() {
  local codename
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  local entry=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    entry=$(awk -v want="$codename" -v suites="$NEWER_SUITES" '
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && (" " sut " ") ~ (" " want " ") && enabled != "no" && uris != "" && !done) {
          print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites
          print "Components: main"; if (signed != "") printf "%s", signed
          printf "%s", extra
          done = 1
        }
        types = ""; sut = ""; uris = ""; signed = ""; enabled = ""; extra = ""; cur = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (cur == "signed-by") signed = signed $0 "\n"; next }
      {
        key = tolower($1); sub(/:$/, "", key); val = $0; sub(/^[^:]*:[ \t]*/, "", val)
        cur = key
        if (key == "types") types = val
        else if (key == "suites") sut = val
        else if (key == "uris") { split(val, u, /[ \t]+/); uris = u[1] }
        else if (key == "enabled") enabled = tolower(val)
        else if (key == "signed-by") signed = $0 "\n"
        # Snapshot mirrors need these carried over too.
        else if (key == "check-valid-until" || key == "trusted") extra = extra $0 "\n"
      }
      END { flush() }' "$f")
    [[ -n $entry ]] && break
  done
  if [[ -z $entry && -f /etc/apt/sources.list ]]; then
    # One-line format: deb [signed-by=K] URI SUITE COMPONENTS
    entry=$(awk -v want="$codename" -v suites="$NEWER_SUITES" '
      $1 == "deb" {
        opts = ""; i = 2
        if ($2 ~ /^\[/) { while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ } }
        if ($(i + 1) != want) next
        print "Types: deb-src"; print "URIs: " $i; print "Suites: " suites; print "Components: main"
        if (match(opts, /signed-by=[^] ]+/)) print "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10)
        exit
      }' /etc/apt/sources.list)
  fi
  [[ -n $entry ]] || die "no Debian '$codename' apt entry found to copy for deb-src"
  local tmp
  tmp=$(mktemp)
  printf '# Source packages only (SDL3, ImGui, libchdr); written by tools/deps.sh.\n%s\n' "$entry" >"$tmp"
  if ! cmp -s "$tmp" "$SRC_LIST" 2>/dev/null; then
    as_root install -m 0644 "$tmp" "$SRC_LIST"
  fi
  rm -f "$tmp"
}

SOURCES_READY=0
ensure_sources() {
  (( SOURCES_READY )) && return 0
  write_src_list
  log "updating apt lists with deb-src for: $NEWER_SUITES"
  run_logged apt-update-src as_root apt-get "${APT_OPTS[@]}" update
  SOURCES_READY=1
}

# Newest cached version of NAME that has a complete install stamp.
cached_version() {
  local name=$1 d vs=()
  for d in "$DEPS/$name"-*/"$STAMP"; do
    [[ -f $d ]] || continue
    d=${d%/*}; vs+=("${d##*/"$name"-}")
  done
  (( ${#vs[@]} )) || return 1
  # sed reads the whole list: head would leave the writer to SIGPIPE, a
  # failed pipeline under pipefail.
  sort_versions_desc "${vs[@]}" | sed -n 1p
}

# Downloads and extracts the newest served version of source package SRC
# whose upstream version matches RE into DEST; sets GOT_VERSION.
fetch_source() {
  local src=$1 re=$2 dest=$3 v vs=() up
  ensure_sources
  mapfile -t vs < <(apt-cache showsrc --only-source "$src" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)
  (( ${#vs[@]} )) || die "apt knows no source package '$src' (see $SRC_LIST)"
  local dl="$DEPS/src/dl"
  for v in $(sort_versions_desc "${vs[@]}"); do
    up=${v#*:}; up=${up%-*}
    [[ $up =~ $re ]] || { log "skipping $src $v (want $re)"; continue; }
    rm -rf "$dl"; mkdir -p "$dl"
    # _apt must be able to write here, else apt warns and downloads as root.
    chown _apt "$dl" 2>/dev/null || true
    log "fetching source $src=$v"
    if (cd "$dl" && apt-get "${APT_OPTS[@]}" source --download-only "$src=$v") >"$LOGS/fetch-$src.log" 2>&1; then
      rm -rf "$dest"; mkdir -p "${dest%/*}"
      # apt already checked the files against the signed Sources index.
      if ! (cd "$dl" && dpkg-source -x ./*.dsc "$dest") >"$LOGS/extract-$src.log" 2>&1; then
        rm -rf "$dest"
        run_logged "extract-$src" bash -c 'cd "$1" && dpkg-source --no-check -x ./*.dsc "$2"' _ "$dl" "$dest"
      fi
      # dpkg-source leaves a copy of the orig tarball beside the tree.
      rm -rf "$dl" "${dest%/*}/${src}_"*.orig*.tar.*
      GOT_VERSION=$v
      return 0
    fi
    log "  $src=$v is listed but not downloadable; trying an older one"
  done
  tail -n 20 "$LOGS/fetch-$src.log" >&2 || true
  die "no downloadable version of source package '$src'"
}

JOBS=$(nproc 2>/dev/null || echo 2)

cmake_build() { # name srcdir builddir prefix cmake-args...
  local name=$1 s=$2 b=$3 p=$4; shift 4
  rm -rf "$b" "$p"
  log "building $name (log: $LOGS/build-$name.log)"
  run_logged "configure-$name" cmake -S "$s" -B "$b" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$p" \
    -DCMAKE_INSTALL_LIBDIR=lib "$@"
  run_logged "build-$name" cmake --build "$b" -j "$JOBS"
  run_logged "install-$name" cmake --install "$b"
}

build_sdl3() { # version
  local v=$1 s="$DEPS/src/sdl3-$1" b="$DEPS/build/sdl3-$1" p="$DEPS/sdl3-$1"
  cmake_build sdl3 "$s" "$b" "$p" \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF -DSDL_VENDOR_INFO="vexilcast deps" \
    -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_OPENGL=ON -DSDL_OPENGLES=ON -DSDL_VULKAN=ON \
    -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON \
    -DSDL_KMSDRM=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_OSS=OFF \
    -DSDL_LIBURING=OFF -DSDL_HIDAPI_LIBUSB=OFF -DSDL_IBUS=OFF
  # SDL silently drops back-ends whose headers are missing: insist on ours.
  local cfg
  cfg=$(find "$b" -name SDL_build_config.h -print -quit)
  local m
  for m in SDL_VIDEO_DRIVER_X11 SDL_VIDEO_DRIVER_WAYLAND SDL_VIDEO_OPENGL SDL_VIDEO_VULKAN \
           SDL_AUDIO_DRIVER_ALSA SDL_AUDIO_DRIVER_PULSEAUDIO SDL_AUDIO_DRIVER_DUMMY SDL_AUDIO_DRIVER_DISK; do
    grep -Eq "^#define $m( |$)" "$cfg" || die "SDL3 was configured without $m (see $LOGS/configure-sdl3.log)"
  done
  [[ -f $p/lib/cmake/SDL3/SDL3Config.cmake ]] || die "SDL3 install lacks SDL3Config.cmake"
  rm -rf "$b"
}

build_chdr() {
  local v=$1 s="$DEPS/src/chdr-$1" b="$DEPS/build/chdr-$1" p="$DEPS/chdr-$1"
  cmake_build chdr "$s" "$b" "$p" \
    -DBUILD_SHARED_LIBS=ON -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON \
    -DCMAKE_C_FLAGS=-D_LARGEFILE64_SOURCE
  [[ -f $p/include/libchdr/chd.h ]] || die "libchdr install lacks include/libchdr/chd.h"
  compgen -G "$p/lib/libchdr.so*" >/dev/null || die "libchdr install lacks lib/libchdr.so"
  rm -rf "$b"
}

IMGUI_FILES=(imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp
             imgui.h imconfig.h backends/imgui_impl_sdl3.cpp backends/imgui_impl_opengl3.cpp
             backends/imgui_impl_opengl3_loader.h misc/cpp/imgui_stdlib.cpp misc/cpp/imgui_stdlib.h)

# Folder of the ImGui tree that holds imgui.cpp (layout may vary per package).
imgui_root() {
  local f
  f=$(find "$1" -maxdepth 3 -name imgui.cpp -not -path '*/debian/*' | sort | sed -n 1p)
  [[ -n $f ]] && echo "${f%/imgui.cpp}"
}

# ImGui is compiled by the project itself; keep only the source tree.
prepare_imgui() {
  local v=$1 p="$DEPS/imgui-$1" root f
  root=$(imgui_root "$p/src") || die "no imgui.cpp in ImGui $v source"
  for f in "${IMGUI_FILES[@]}"; do
    [[ -f $root/$f ]] || die "ImGui $v source lacks $f"
  done
}

# name srcpkg upstream-version-regex
ensure_dep() {
  local name=$1 src=$2 re=$3 v=""
  if (( ! REFRESH )) && v=$(cached_version "$name"); then
    printf -v "VER_$name" %s "$v"
    return 0
  fi
  if [[ $name == imgui ]]; then
    fetch_source "$src" "$re" "$DEPS/src/imgui-tmp"
    v=$GOT_VERSION
    if [[ ! -f $DEPS/imgui-$v/$STAMP ]]; then
      rm -rf "$DEPS/imgui-$v"; mkdir -p "$DEPS/imgui-$v"
      mv "$DEPS/src/imgui-tmp" "$DEPS/imgui-$v/src"
      prepare_imgui "$v"
      echo "$src $v" >"$DEPS/imgui-$v/$STAMP"
    fi
    rm -rf "$DEPS/src/imgui-tmp"
  else
    fetch_source "$src" "$re" "$DEPS/src/$name-fetch"
    v=$GOT_VERSION
    if [[ ! -f $DEPS/$name-$v/$STAMP ]]; then
      rm -rf "$DEPS/src/$name-$v"
      mv "$DEPS/src/$name-fetch" "$DEPS/src/$name-$v"
      "build_$name" "$v"
      echo "$src $v" >"$DEPS/$name-$v/$STAMP"
    fi
    rm -rf "$DEPS/src/$name-fetch"
  fi
  printf -v "VER_$name" %s "$v"
}

VER_sdl3="" VER_chdr="" VER_imgui=""
ensure_dep sdl3 libsdl3 '^3\.'
ensure_dep chdr libchdr '.'
# The project uses the 1.92 API (new texture/font system).
ensure_dep imgui imgui '^1\.92'

IMGUI_DIR=$(imgui_root "$DEPS/imgui-$VER_imgui/src")

tmp=$(mktemp "$DEPS/.deps.cmake.XXXXXX")
cat >"$tmp" <<EOF
# Generated by tools/deps.sh; use as: cmake -C $CMAKE_FILE ...
set(VX_DEPS_DIR "$DEPS" CACHE PATH "")
set(VX_SDL3_PREFIX "$DEPS/sdl3-$VER_sdl3" CACHE PATH "")
set(VX_SDL3_DEB_VERSION "$VER_sdl3" CACHE STRING "")
set(VX_CHDR_PREFIX "$DEPS/chdr-$VER_chdr" CACHE PATH "")
set(VX_CHDR_DEB_VERSION "$VER_chdr" CACHE STRING "")
set(VX_IMGUI_DIR "$IMGUI_DIR" CACHE PATH "")
set(VX_IMGUI_DEB_VERSION "$VER_imgui" CACHE STRING "")
EOF
if cmp -s "$tmp" "$CMAKE_FILE" 2>/dev/null; then rm -f "$tmp"
else chmod 0644 "$tmp"; mv -f "$tmp" "$CMAKE_FILE"; fi

log "SDL3 $VER_sdl3, libchdr $VER_chdr, ImGui $VER_imgui"
echo "deps: $CMAKE_FILE"
