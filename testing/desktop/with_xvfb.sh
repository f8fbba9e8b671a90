#!/usr/bin/env bash
# Runs a program on a private virtual X server in a private D-Bus session and ends the server
# with it: with_xvfb.sh <program> [args...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work" 1280x800x24
mkdir -p "$work/home"
HOME="$work/home" DISPLAY="$display" dbus-run-session -- "$@"
