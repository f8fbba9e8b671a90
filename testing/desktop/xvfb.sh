# Sourced by the desktop test scripts: start_xvfb <work folder> <screen geometry> starts a
# private virtual X server listening only on an abstract local socket and sets xvfb_pid and
# display; the caller's cleanup ends the server.
start_xvfb() {
  local work="$1" geometry="$2"
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -nolisten unix -listen local \
    > "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  [[ -s "$work/display" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  display=":$(head -n1 "$work/display")"
}
