#!/usr/bin/env bash
# The web capture API's tests (tests/web, node's test runner) against
# build/native: the HTTP rules and a whole enrolment against
# kvcapture-service on simulated sensors, and the demo page in headless
# Chromium (Debian's chromium driven by playwright-core, which this installs
# from npm into the build tree; without either the browser tests skip and
# say why). With --wine, also the 64-bit service of build/win64 under Wine
# in the build tree's prefix.
#   scripts/test-web.sh [--wine]
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/native
tests=(tests/web/http_api.test.js tests/web/client.test.js tests/web/browser.test.js)
[ "${1:-}" = --wine ] && tests+=(tests/web/wine_smoke.test.js)

command -v node >/dev/null || { echo "test-web: node is missing (Node.js 20 or later)" >&2; exit 1; }
cmake --build "$build" -j2 --target kvcapture-service kvcapture-service-sim >/dev/null || exit 1

deps=$build/web-test-deps
if [ ! -d "$deps/node_modules/playwright-core" ]; then
  mkdir -p "$deps"
  [ -f "$deps/package.json" ] || echo '{"private": true}' >"$deps/package.json"
  if ! command -v npm >/dev/null || ! npm install --prefix "$deps" --no-audit --no-fund --silent playwright-core@1.66 >/dev/null 2>&1; then
    echo "test-web: playwright-core could not be installed from npm: the browser tests skip"
  fi
fi

KV_BUILD_DIR=$build node --test --test-concurrency=1 "${tests[@]}"
