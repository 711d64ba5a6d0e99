#!/usr/bin/env bash
# The sample application's demo through the capture service, natively: the
# service runs on simulated sensors that the demo's synthetic people come to,
# in the demo's order, one finger per capture; the application has no sensor
# of its own and reaches them through the library's service route (a Unix
# socket in a runtime directory of the run's own). Passes when the
# transcript says that all five were enrolled, verified and identified and
# the stranger refused.
#   service_demo_check.sh KVCAPTURE_SERVICE ATTENDANCE KVFP WORK_DIR
set -euo pipefail
service=$1 attendance=$2 kvfp=$3 work=$4
# The capture flags of native processes are shared by every process of the
# user on this computer, so the demo uses a device index that no other test
# captures on: the service's last of twelve sensors.
device=11

rm -rf "$work"
mkdir -p "$work"
# A socket's path must be short: the runtime directory goes under /tmp.
runtime=$(mktemp -d /tmp/kvoptical-demo-XXXXXX)
export XDG_RUNTIME_DIR=$runtime

# shellcheck disable=SC2046  # the options are words: --finger-seed S --fingers LIST
"$service" --simulate $("$kvfp" demo --service-options) --sensors 12 --finger-arrives-ms 300 --finger-stays-ms 400 \
  --log "$work/service.log" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
until grep -q "serving" "$work/service.log" 2>/dev/null; do
  kill -0 "$service_pid" 2>/dev/null || { echo "the capture service did not start:"; cat "$work/service.log"; exit 1; }
  sleep 0.1
done

status=0
"$attendance" --db "$work/attendance.db" --device "$device" demo "$work" >"$work/transcript.txt" || status=$?
cat "$work/transcript.txt"
grep -q "summary: enrolled 5 of 5, verified 5 of 5, identified 5 of 5, stranger refused, record exported" \
  "$work/transcript.txt" || { echo "the demo did not go as it should (exit status $status); service log:"; cat "$work/service.log"; exit 1; }
exit "$status"
