#!/bin/sh
# Each program runs with jemalloc and the settings built into it: after a busy burst its free
# pages go back to the system only through them. jemalloc prints the settings in force at exit
# when asked through the environment; glibc's allocator ignores the ask and prints nothing.
#   allocator_test.sh <program>...
set -u
status=0
for program in "$@"; do
  name=$(basename "$program")
  if ! out=$(MALLOC_CONF=stats_print:true "$program" --help 2>&1 >/dev/null); then
    echo "$name --help failed:"
    printf '%s\n' "$out" | head -20
    status=1
    continue
  fi
  if ! printf '%s\n' "$out" | grep -q '^Version: "5\.'; then
    echo "$name does not run with jemalloc 5 (no statistics at exit)"
    status=1
    continue
  fi
  for setting in 'opt.background_thread: true' 'opt.dirty_decay_ms: 1000' 'opt.muzzy_decay_ms: 0'; do
    if ! printf '%s\n' "$out" | grep -q "^  $setting "; then
      echo "$name runs without $setting; in force:"
      printf '%s\n' "$out" | grep -E '^  opt\.(background_thread|dirty_decay_ms|muzzy_decay_ms):'
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "$# programs run with jemalloc and its settings"
exit "$status"
