#!/usr/bin/env bash
# Builds Tavrin TV with warnings as errors (in build-test/), checks the formatting of the C and
# C++ sources, and runs every test on a private X display (Xvfb, openbox, xcompmgr) with a
# private D-Bus session bus, then the fuzzers (scripts/run-fuzzers.sh). Everything it starts is
# stopped on every exit; the exit status is ctest's, or the fuzzers' when ctest passed.
# Arguments go to ctest (e.g. -R support).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly BUILD_DIR="${TAVRIN_BUILD_DIR:-build-test}"
readonly READY_TIMEOUT=20  # seconds, for each part of the test session to come up

log() { echo "run-tests: $*" >&2; }
fail() {
  log "$*"
  exit 1
}

session="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-tests.XXXXXX")"
pids=()  # what the session started, in start order; stopped in reverse

stop_session() {
  local status=$?
  local i pid tries
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for ((tries = 0; tries < 40; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$session"
  exit "$status"
}
trap stop_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- build ---------------------------------------------------------------------------------------
bash scripts/install-packages.sh
cmake -S . -B "$BUILD_DIR" -DTAVRIN_WERROR=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"

# --- formatting ----------------------------------------------------------------------------------
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' >"$session/sources"
else
  # A copy without its history: every source outside the build trees.
  find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
    -o -name '*.cxx' -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' \) \
    -print0 >"$session/sources"
fi
if [[ -s "$session/sources" ]]; then
  xargs -0 clang-format --dry-run --Werror <"$session/sources" ||
    fail "formatting differs from .clang-format; run clang-format -i on the files above"
else
  log "no tracked C/C++ sources to check the formatting of"
fi

# --- the test session ----------------------------------------------------------------------------
# Polls a command until it succeeds, for at most READY_TIMEOUT seconds.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + READY_TIMEOUT))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "$what did not come up within ${READY_TIMEOUT}s"
    sleep 0.05
  done
}

# The X server picks a free display number itself and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$session/display" >"$session/xvfb.log" 2>&1 &
pids+=($!)
display_written() { grep -q . "$session/display" && kill -0 "${pids[0]}"; }
if ! (wait_for "Xvfb" display_written); then
  cat "$session/xvfb.log" >&2
  fail "Xvfb did not start"
fi
DISPLAY=":$(head -n1 "$session/display")"
export DISPLAY
unset WAYLAND_DISPLAY
wait_for "the X display $DISPLAY" xdpyinfo
log "X display $DISPLAY"

# openbox runs its start-up command once it handles map requests (its check window on the
# root comes earlier); the command marks the root window.
openbox --sm-disable \
  --startup "xprop -root -f _TAVRIN_WM_READY 32c -set _TAVRIN_WM_READY 1" \
  >"$session/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _TAVRIN_WM_READY | grep -q '= 1'; }
wait_for "openbox" wm_ready

# A compositing manager owns the _NET_WM_CM_S0 selection once it has redirected the screen;
# no command-line tool shows a selection's owner, so ask Xlib directly.
xcompmgr >"$session/xcompmgr.log" 2>&1 &
pids+=($!)
compositor_ready() {
  python3 - <<'PY'
import ctypes, os, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x.XOpenDisplay(os.environ["DISPLAY"].encode())
sys.exit(0 if display and x.XGetSelectionOwner(display, x.XInternAtom(display, b"_NET_WM_CM_S0", 0)) else 1)
PY
}
wait_for "xcompmgr" compositor_ready

# Settings from memory, no accessibility bus, and private runtime, cache, config and data
# folders, so that a test never reads or changes the machine's.
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
export HOME="$session/home"
export XDG_RUNTIME_DIR="$session/runtime"
export XDG_CACHE_HOME="$session/cache"
export XDG_CONFIG_HOME="$session/config"
export XDG_DATA_HOME="$session/data"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION

# A session bus of the tests' own: nothing reaches the user's session. It starts after the
# private folders are set, so that what it starts (the accessibility bus, whose socket lies in
# the runtime folder, else in the home folder's cache) is private to this run too.
dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 >"$session/dbus" \
  2>"$session/dbus.log"
DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p "$session/dbus")"
pids+=("$(sed -n 2p "$session/dbus")")
export DBUS_SESSION_BUS_ADDRESS
wait_for "the D-Bus session bus" dbus-send --session --dest=org.freedesktop.DBus \
  --type=method_call --print-reply /org/freedesktop/DBus org.freedesktop.DBus.GetId

# A desktop that reports itself as GNOME makes GLib read the proxy from its settings rather
# than from http_proxy; the libproxy resolver reads the environment. Only set it when
# glib-networking's libproxy module is there, as GLib would otherwise find no resolver.
gio_modules="$(pkg-config --variable=giomoduledir gio-2.0 2>/dev/null || true)"
if [[ -n "$gio_modules" && -e "$gio_modules/libgiolibproxy.so" ]]; then
  export GIO_USE_PROXY_RESOLVER=libproxy
else
  log "glib-networking's libproxy module is missing: GIO_USE_PROXY_RESOLVER stays unset"
fi

jobs="${TAVRIN_TEST_JOBS:-$(nproc)}"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" "$@" || status=$?

# --- fuzzing -------------------------------------------------------------------------------------
# The readers of outside data under libFuzzer for a bounded time (TAVRIN_FUZZ_SECONDS each);
# a finding fails the run, and a failing ctest keeps its own status.
fuzz_status=0
bash scripts/run-fuzzers.sh || fuzz_status=$?
if ((status == 0)); then status=$fuzz_status; fi
exit "$status"
