#!/usr/bin/env bash
# The shipped 32-bit DLL on the service route: the 64-bit capture service on
# simulated sensors serves the prefix's pipe, and a 32-bit application of the
# DLL (no sensor of its own under Wine) asks it for the version of sensor 0.
# Its answer must be the one a 64-bit application of the library gets.
#   service_route_check.sh WINE_RUN SERVICE_EXE CLIENT32_EXE CLIENT64_EXE
# Exits 77 (skipped) when the 64-bit build is not there.
set -uo pipefail
wine_run=$1 service=$2 client32=$3 client64=$4
for program in "$service" "$client64"; do
  if [ ! -f "$program" ]; then
    echo "skipped: $program is not built (scripts/build.sh win64)"
    exit 77
  fi
done
work=$(mktemp -d)
service_pid=
# Wine hands SIGINT to a console program as Ctrl+C: the service stops cleanly.
finish() {
  if [ -n "$service_pid" ]; then
    pkill -INT -f "Z:$work/finger.pgm"
    for _ in $(seq 50); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.2; done
    pkill -KILL -f "Z:$work/finger.pgm"
    wait 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT

# A finger image for the simulated sensors: flat grey, 256 x 304.
{ printf 'P5\n256 304\n255\n'; head -c 77824 /dev/zero | tr '\0' '\200'; } >"$work/finger.pgm"

(cd "$(dirname "$service")" &&
  exec "$wine_run" "./$(basename "$service")" --simulate "Z:$work/finger.pgm" --log "Z:$work/service.log") \
  >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 600); do
  grep -q "serving" "$work/service.log" 2>/dev/null && break
  sleep 0.2
done
grep -q "serving" "$work/service.log" 2>/dev/null || { echo "the service did not start:"; cat "$work/service.out" "$work/service.log" 2>/dev/null; exit 1; }

expected=$(cd "$(dirname "$client64")" && "$wine_run" "./$(basename "$client64")" version 0)
echo "64-bit application: $expected"
echo "32-bit application (through the emulator, a minute or more)..."
actual=$(cd "$(dirname "$client32")" && "$wine_run" "./$(basename "$client32")" version 0)
echo "32-bit application: $actual"
echo "service log:"; cat "$work/service.log"
case "$expected" in "result 0 "*) ;; *) echo "the 64-bit application got no version"; exit 1 ;; esac
[ "$actual" = "$expected" ] || { echo "the 32-bit DLL's answer differs"; exit 1; }
echo "the 32-bit DLL reached the capture service"
