#!/bin/sh
# The program exports no C++ code of its own: the shared libraries it loads, WebKitGTK
# among them, must keep calling their own copies of inline and template code.
#   exports_test.sh <morvalen2>
set -eu
# Listed apart from the filter, so that a program nm cannot read fails here instead of
# passing with nothing found.
symbols=$(nm -D --defined-only "$1")
exported=$(printf '%s\n' "$symbols" | awk '$2 ~ /^[TWi]$/ && $3 ~ /^_Z/ {print $3}')
if [ -n "$exported" ]; then
  echo "morvalen2 exports code:"
  echo "$exported" | head -20
  exit 1
fi
