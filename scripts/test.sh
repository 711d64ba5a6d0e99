#!/usr/bin/env bash
# The whole test run from a fresh Debian machine: installs what is missing,
# builds every variant and runs every test:
#   native, native-asan  every test, natively and with ASan + UBSan
#   win64                every test, the Windows ones included, under 64-bit Wine
#   win32                the lean single-threaded check of the shipped 32-bit DLL
#                        (32-bit Wine, through an emulator where the kernel needs one)
# The Wine prefix (build/wineprefix) is made while the builds run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p build
trap 'scripts/wine-run.sh --stop' EXIT
scripts/wine-run.sh --prepare >build/wine-prepare.log 2>&1 &
prepare=$!

scripts/build.sh native native-asan win64 win32
wait "$prepare" || { cat build/wine-prepare.log; exit 1; }

run_tests() {
  echo "== tests: $1"
  (cd "build/$1" && ctest --output-on-failure -j 2)
}

# The 32-bit programs spend their time starting up in the emulator: let them
# start while the other variants run.
run_tests win32 >build/win32-tests.log 2>&1 &
win32=$!
status=0
for variant in native native-asan win64; do
  run_tests "$variant" || status=1
done
wait "$win32" || status=1
cat build/win32-tests.log
exit $status
