#!/usr/bin/env bash
# The sample application's demo through the capture service: the service
# runs on simulated sensors that the demo's synthetic people come to in the
# demo's order, one finger per capture; the application has no sensor of its
# own and reaches them through the library's service route. Natively the two
# meet at a Unix socket in a runtime directory of this run's own; with
# --wine, at the Wine prefix's pipe (the service may be the 64-bit program and
# the application the 32-bit one). Prints the application's transcript and
# passes when all were enrolled, verified and identified and the stranger
# refused. The database, the capture, the record and the logs go to OUT_DIR.
#   demo_through_service.sh [--wine WINE_RUN] SERVICE ATTENDANCE OUT_DIR
set -euo pipefail
wine_run=
if [ "${1:-}" = --wine ]; then wine_run=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2; fi
service=$1 attendance=$2 out=$3

# The demo's people (kvfp demo uses the same seed): each of five three times
# (enrolment), each once (verification), each once (identification), a
# stranger, and the first once more (the record).
seed=21
people=5
fingers=
for p in $(seq "$people"); do fingers+="$p,$p,$p,"; done
for _ in 1 2; do for p in $(seq "$people"); do fingers+="$p,"; done; done
fingers+="$((people + 1)),1"

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/attendance.db" "$out/service.log"
# Native processes share capture flags with every process of the user on
# this computer: the demo captures on the last of twelve sensors, an index no
# test uses. Under Wine the flags belong to the prefix; the demo uses index 0.
sensors=1
device=0
runtime=
if [ -z "$wine_run" ]; then
  sensors=12
  device=11
  # A socket's path must be short: the runtime directory goes under /tmp.
  runtime=$(mktemp -d /tmp/kvoptical-demo-XXXXXX)
  export XDG_RUNTIME_DIR=$runtime
fi
# Wine programs see this computer's files on drive Z:.
host_path() { if [ -n "$wine_run" ]; then echo "Z:$1"; else echo "$1"; fi; }
# Runs a program (exec: a program started in the background is then $!).
run() {
  local program=$1
  shift
  if [ -n "$wine_run" ]; then
    cd "$(dirname "$program")" && exec "$wine_run" "./$(basename "$program")" "$@"
  else
    exec "$program" "$@"
  fi
}

service_pid=
finish() {
  if [ -n "$service_pid" ]; then
    # Wine hands SIGINT to a console program as Ctrl+C: the service stops cleanly.
    kill -INT "$service_pid" 2>/dev/null || true
    [ -z "$wine_run" ] || pkill -INT -f -- "--log $(host_path "$out/service.log")" || true
    for _ in $(seq 50); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$service_pid" 2>/dev/null || true
    [ -z "$wine_run" ] || pkill -KILL -f -- "--log $(host_path "$out/service.log")" || true
    wait "$service_pid" 2>/dev/null || true
  fi
  [ -z "$runtime" ] || rm -rf "$runtime"
}
trap finish EXIT

(run "$service" --simulate --finger-seed "$seed" --fingers "$fingers" --sensors "$sensors" \
  --finger-arrives-ms 300 --finger-stays-ms 400 --log "$(host_path "$out/service.log")") >"$out/service.out" 2>&1 &
service_pid=$!
until grep -q "serving" "$out/service.log" 2>/dev/null; do
  kill -0 "$service_pid" 2>/dev/null || { echo "the capture service did not start:"; cat "$out/service.out" "$out/service.log" 2>/dev/null; exit 1; }
  sleep 0.2
done

status=0
(run "$attendance" --db "$(host_path "$out/attendance.db")" --device "$device" demo "$(host_path "$out")") \
  >"$out/transcript.txt" || status=$?
tr -d '\r' <"$out/transcript.txt"
if ! grep -q "summary: enrolled 5 of 5, verified 5 of 5, identified 5 of 5, stranger refused, record exported" \
  "$out/transcript.txt"; then
  echo "the demo did not go as it should (exit status $status); service log:"
  cat "$out/service.log"
  exit 1
fi
exit "$status"
