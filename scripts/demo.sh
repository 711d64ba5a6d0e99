#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds
# the library (native and 32-bit Windows) and the kvfp tool, then shows the
# algorithm at work on real captures from ../shared/data: extraction of three
# impressions of one finger, an enrolment template, a genuine and an impostor
# match, and the verification accuracy over every set.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh native win32

kvfp=build/native/bin/kvfp
data=../shared/data
out=build/demo
mkdir -p "$out"
echo "== library: build/win32/bin/kvoptical.dll ($(stat -c %s build/win32/bin/kvoptical.dll) bytes), build/native/lib/libkvoptical.so"

if [ ! -d "$data" ]; then
  echo "== no fingerprint images at $data (../shared/data beside the project): nothing more to show"
  exit 0
fi

set_dir=$data/fvc2000-db1b/256x304
echo "== feature templates of three impressions of finger 101 ($set_dir)"
for i in 1 2 3; do
  "$kvfp" extract "$set_dir/101_$i.pgm" --out "$out/101_$i.tz" | head -c 120; echo " ..."
done
"$kvfp" show "$set_dir/101_1.pgm" --out "$out/101_1-minutiae.png"
echo "   minutiae drawn on the first capture: $out/101_1-minutiae.png"

echo "== enrolment template from the three"
"$kvfp" enrol "$out/101_1.tz" "$out/101_2.tz" "$out/101_3.tz" --out "$out/101.mb"

echo "== a fourth impression of the same finger against the enrolment template"
"$kvfp" match "$out/101.mb" "$set_dir/101_4.pgm" || true
echo "== an impression of another finger against it"
"$kvfp" match "$out/101.mb" "$set_dir/102_1.pgm" || true

echo "== verification accuracy over every set"
"$kvfp" eval "$data"/*/256x304 --csv "$out/eval.csv"
echo "== CSV: $out/eval.csv"
