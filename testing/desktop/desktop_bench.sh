#!/usr/bin/env bash
# Runs desktop_bench.mjs against a build folder (the plain build is what users run):
#   testing/desktop/desktop_bench.sh [build folder] [bench options, e.g. --runs 5 --cpus 6,7]
# A private mount namespace holds the CA bundle with the peers' test CA (nothing outside it
# changes), and with_keyring.sh gives a private D-Bus session, keyring, HOME and XDG folders.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
if [[ $# -gt 0 && "$1" != --* ]]; then
  build="$(cd "$1" && pwd)"
  shift
fi
for f in app/main/morvalen2 testing/desktop/x11_window testing/e2e_peers/e2e_peers; do
  [[ -x "$build/$f" ]] || { echo "missing $build/$f (cmake --build $build --target morvalen2 x11_window e2e_peers)"; exit 1; }
done
ns=(unshare --mount --propagation private)
[[ "$(id -u)" == 0 ]] || ns=(unshare --user --map-root-user --mount --propagation private)
exec "${ns[@]}" -- "$root/platform/keyring/tests/with_keyring.sh" \
  node "$here/desktop_bench.mjs" --exe "$build/app/main/morvalen2" \
  --helper "$build/testing/desktop/x11_window" --peers "$build/testing/e2e_peers/e2e_peers" "$@"
