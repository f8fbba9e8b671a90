#!/usr/bin/env bash
# embed_page beside a page build: while the build holds the lock it has emptied the folder and
# is writing it again; the embedded page must be the finished one, never the notice page or a
# cut-off script.
#   embed_page_test.sh <embed_page>
set -euo pipefail
exe="$1"
work="$(mktemp -d)"
holder=""
cleanup() {
  [[ -n "$holder" ]] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dist="$work/dist" lock="$work/.dist.lock"
mkdir -p "$dist/assets"
echo '<!doctype html><title>old</title>' > "$dist/index.html"
echo 'console.log("old")' > "$dist/assets/index-old.js"

# The stand-in page build: takes the lock, empties the folder, waits until embed_page has
# started, then writes the new page and lets go.
flock "$lock" bash -c '
  dist="$1" work="$2"
  rm -rf "$dist"/*
  touch "$work/held"
  for _ in $(seq 600); do [[ -f "$work/started" ]] && break; sleep 0.05; done
  sleep 0.5
  mkdir -p "$dist/assets"
  head -c 200000 /dev/zero | tr "\0" "x" | sed "s/^/const s=\"/;s/$/\";/" > "$dist/assets/index-new.js"
  echo "<!doctype html><title>new</title><script src=\"/assets/index-new.js\"></script>" \
    > "$dist/index.html"
' bash "$dist" "$work" &
holder=$!
for _ in $(seq 600); do
  [[ -f "$work/held" ]] && break
  sleep 0.05
done
[[ -f "$work/held" ]] || { echo "the stand-in build did not take the lock"; exit 1; }

touch "$work/started"
"$exe" "$dist" "$work/embedded.cpp" "$lock"
wait "$holder"
holder=""

want="'sha256-$(openssl dgst -sha256 -binary "$dist/assets/index-new.js" | base64 -w0)'"
status=0
grep -qF "$want" "$work/embedded.cpp" || {
  echo "the embedded script is not the finished one (no $want)"
  status=1
}
grep -qF '"/assets/index-new.js"' "$work/embedded.cpp" || {
  echo "the new script is not embedded"
  status=1
}
if grep -qF '"/assets/index-old.js"' "$work/embedded.cpp"; then
  echo "a file of the emptied folder was embedded"
  status=1
fi

# Without a lock file the folder is read as it is.
"$exe" "$dist" "$work/plain.cpp"
cmp -s "$work/embedded.cpp" "$work/plain.cpp" || {
  echo "the same folder embeds differently without the lock"
  status=1
}
exit "$status"
