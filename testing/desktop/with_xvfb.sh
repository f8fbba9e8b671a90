#!/usr/bin/env bash
# Runs a program on a private virtual X server in a private D-Bus session and ends the server
# with it: with_xvfb.sh <program> [args...]
set -euo pipefail
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix -listen local \
  > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
mkdir -p "$work/home"
HOME="$work/home" DISPLAY=":$(head -n1 "$work/display")" dbus-run-session -- "$@"
