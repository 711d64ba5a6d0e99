#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# the library, the capture service and the sample attendance application,
# then runs the application as a customer would: the shipped 32-bit DLL under
# Wine, on a computer with no sensor, its fingers coming from the capture
# service on simulated sensors that synthetic people touch in turn. It
# enrols five people, verifies and identifies each, refuses a stranger and
# exports a record. Then the same scenario natively (kvfp demo) draws the
# pictures and, when ../shared/data is there, prints the accuracy over the
# real captures. Everything lands in demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p build
trap 'scripts/wine-run.sh --stop' EXIT
scripts/wine-run.sh --prepare >build/wine-prepare.log 2>&1 &
prepare=$!

scripts/build.sh native win64 win32
echo "== making the Wine prefix (a few minutes, once)"
wait "$prepare" || { cat build/wine-prepare.log; exit 1; }

out=demo-output
mkdir -p "$out"
echo "== library: build/win32/bin/kvoptical.dll ($(stat -c %s build/win32/bin/kvoptical.dll) bytes), build/native/lib/libkvoptical.so"
# The service is the 64-bit build: 32-bit Wine on these machines runs
# through an emulator that cannot run the service's threads. The
# application and the DLL are the 32-bit product; the first start of a
# 32-bit program in the emulator takes a minute or two.
echo "== the sample attendance application (build/win32/bin/attendance.exe, the 32-bit DLL) under Wine,"
echo "   fingers from kvcapture-service --simulate through the service pipe"
samples/attendance/demo_through_service.sh --wine scripts/wine-run.sh \
  build/win64/bin/kvcapture-service.exe build/win32/bin/attendance.exe "$out"
echo "== its capture and record: $(cd "$out" && ls -1 ./*.bmp ./*.fir 2>/dev/null | tr '\n' ' ')(in $out)"

echo "== the same scenario natively, with its pictures (kvfp demo)"
build/native/bin/kvfp demo --out "$out/native"
echo "== done: $out/"
