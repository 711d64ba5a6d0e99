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
status=0

# The prefix above may have been ready by luck of timing. A new one, made
# through the same preparation with nothing else running, must be usable as
# soon as the preparation returns.
check_new_prefix() {
  local dir started=$SECONDS answer
  dir=$(mktemp -d)
  echo "== a new Wine prefix through scripts/wine-run.sh --prepare ($dir/prefix)"
  if KV_WINEPREFIX=$dir/prefix scripts/wine-run.sh --prepare; then
    answer=$(KV_WINEPREFIX=$dir/prefix scripts/wine-run.sh cmd /c echo usable | tr -d '\r')
    if [ -f "$dir/prefix/system.reg" ] && [ "$answer" = usable ]; then
      echo "new Wine prefix: usable after $((SECONDS - started)) s"
    else
      echo "new Wine prefix: prepared, but not usable (system.reg: $([ -f "$dir/prefix/system.reg" ] && echo present || echo missing); a program answered \"$answer\")"
      status=1
    fi
  else
    echo "new Wine prefix: the preparation failed"
    status=1
  fi
  sed 's/^/  | /' "$dir/prefix.wineboot.log" 2>/dev/null | grep 'wine-run:' || true
  KV_WINEPREFIX=$dir/prefix scripts/wine-run.sh --stop
  rm -rf "$dir"
}
check_new_prefix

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
for variant in native native-asan win64 fuzz; do
  run_tests "$variant" || status=1
done
wait "$win32" || status=1
cat build/win32-tests.log
run_tests win32 -L service_route || status=1
scripts/test-java.sh || status=1
scripts/test-pascal.sh || status=1
scripts/test-web.sh --wine || status=1
scripts/test-dotnet.sh || status=1
scripts/test-python.sh || status=1
exit $status
