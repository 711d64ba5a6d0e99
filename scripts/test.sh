#!/usr/bin/env bash
# The whole test run from a fresh Debian machine: installs what is missing,
# builds every variant and runs every test:
#   native, native-asan  every test, natively and with ASan + UBSan
#   win64                every test, the Windows ones included, under 64-bit Wine
#   win32                the lean single-threaded check of the shipped 32-bit DLL
#                        (32-bit Wine, through an emulator where the kernel needs one),
#                        and the DLL on the service route against the win64 service
#   fuzz                 a smoke run of every fuzz target (clang, libFuzzer,
#                        sanitizers); scripts/fuzz.sh runs them long
# The Wine prefix (build/wineprefix) is made while the builds run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p build
trap 'scripts/wine-run.sh --stop' EXIT
scripts/wine-run.sh --prepare >build/wine-prepare.log 2>&1 &
prepare=$!

scripts/build.sh native native-asan win64 win32 fuzz
wait "$prepare" || { cat build/wine-prepare.log; exit 1; }

run_tests() {
  local variant=$1
  shift
  echo "== tests: $variant $*"
  (cd "build/$variant" && ctest --output-on-failure -j 2 "$@")
}

# The 32-bit programs spend their time starting up in the emulator: let them
# start while the other variants run.
# The one test that serves the prefix's pipe (the 32-bit DLL against the
# 64-bit capture service) waits until no other Windows test runs.
run_tests win32 -LE service_route >build/win32-tests.log 2>&1 &
win32=$!
status=0
for variant in native native-asan win64 fuzz; do
  run_tests "$variant" || status=1
done
wait "$win32" || status=1
cat build/win32-tests.log
run_tests win32 -L service_route || status=1
scripts/test-dotnet.sh || status=1
exit $status
