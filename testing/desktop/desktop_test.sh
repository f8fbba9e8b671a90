#!/usr/bin/env bash
# The desktop program on a virtual X server with a private HOME and D-Bus session: its main
# window must load the page, which titles it through the bridge with the build text, carry the
# program's icon in its three sizes, be captured to a picture kept in the build folder, and
# close through the window manager's close request with exit code 0 and no critical GTK or
# WebKit message.
#   desktop_test.sh <morvalen2> <x11_window> <artefact folder>
set -euo pipefail
exe="$1" helper="$2" out="$3"
mkdir -p "$out"
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -nolisten unix -listen local \
  > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
display=":$(head -n1 "$work/display")"
[[ "$display" != ":" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

mkdir -p "$work/home"
# The sanitizers' settings of the run (the sanitized build's) reach the program.
sanitizer_env=()
[[ -n "${ASAN_OPTIONS:-}" ]] && sanitizer_env+=("ASAN_OPTIONS=$ASAN_OPTIONS")
[[ -n "${UBSAN_OPTIONS:-}" ]] && sanitizer_env+=("UBSAN_OPTIONS=$UBSAN_OPTIONS")
(
  cd "$work"
  exec env -i PATH="$PATH" HOME="$work/home" DISPLAY="$display" NO_COLOR=1 \
    "${sanitizer_env[@]}" dbus-run-session -- "$exe" > "$work/stdout.log" 2> "$work/stderr.log"
) &
app_pid=$!

status=0
if ! win="$(DISPLAY="$display" "$helper" wait-title "morValen2 v0.1.1423 (4a35bf83-dirty)" "${DESKTOP_TEST_TIMEOUT_MS:-60000}")"; then
  echo "the page did not title its window (no round trip through the desktop bridge)"
  status=1
fi
if [[ -n "${win:-}" ]]; then
  icons="$(DISPLAY="$display" "$helper" icon-sizes "$win")"
  if [[ "$icons" != "32x32 128x128 256x256" ]]; then
    echo "the window's icon images are \"$icons\", expected \"32x32 128x128 256x256\""
    status=1
  fi
fi
sleep "${DESKTOP_TEST_SETTLE_SECS:-3}"  # the page fades in before the capture
DISPLAY="$display" import -window root "$out/morvalen2-window.png" || status=1
if [[ -n "${win:-}" ]]; then
  DISPLAY="$display" "$helper" close "$win"
fi
code=""
# A sanitized build on a busy machine can take many seconds to load the page and to end.
for _ in $(seq 200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && code=0 || code=$?
    app_pid=""
    break
  fi
  sleep 0.1
done
cp "$work/stdout.log" "$out/morvalen2-stdout.log"
cp "$work/stderr.log" "$out/morvalen2-stderr.log"
if [[ -z "$code" ]]; then
  echo "the program did not end after its window was closed"
  status=1
elif [[ "$code" != 0 ]]; then
  echo "exit code $code, expected 0"
  status=1
fi
grep -q "Starting morvalen2 v0.1.1423 (4a35bf83-dirty)" "$work/stdout.log" || {
  echo "no start-up line"
  status=1
}
if grep -E "CRITICAL|Gtk-WARNING|WebKit-WARNING|GLib-GObject-WARNING" "$work/stderr.log"; then
  echo "critical GTK or WebKit messages above"
  status=1
fi
if grep -E "runtime error:|ERROR: AddressSanitizer" "$work/stderr.log"; then
  echo "sanitizer reports above"
  status=1
fi
[[ -s "$work/home/.local/share/morvalen2/webview" || -d "$work/home/.local/share/morvalen2" ]] || {
  echo "no web-view data folder under the private HOME"
  status=1
}
if ((status)); then
  echo "--- stdout"; cat "$work/stdout.log"; echo "--- stderr"; cat "$work/stderr.log"
fi
exit "$status"
