#!/usr/bin/env bash
# The whole test run from a fresh Debian machine: installs what is missing,
# builds the native, sanitizer and 32-bit Windows variants, and runs every
# test (the Windows ones under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh native native-asan win32

status=0
for variant in native native-asan win32; do
  echo "== tests: $variant"
  (cd "build/$variant" && ctest --output-on-failure -j "$(nproc)") || status=1
done
# The fuzz targets' smoke runs (clang, libFuzzer, sanitizers); scripts/fuzz.sh runs them long.
{ scripts/build.sh fuzz && echo "== tests: fuzz" && (cd build/fuzz && ctest --output-on-failure -j "$(nproc)"); } || status=1
exit $status
