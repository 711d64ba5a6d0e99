#!/usr/bin/env bash
# The Pascal unit's tests (bindings/pascal): its declarations against the C
# headers, then FPCUnit tests built with Free Pascal natively against the test
# variant of the library on simulated sensors (build/native), then the
# console sample natively on the product library. Builds what it needs of
# build/native; compares with tests/fixtures and, when present,
# ../shared/data.
# With KV_PASCAL_WIN32=1 it also builds Free Pascal's 32-bit Windows cross
# compiler (bindings/pascal/build-win32.sh, into build/fpc-win32) and runs
# the sample, built for 32-bit Windows, under Wine on build/win32's DLL:
# one program start, a minute or more where 32-bit Wine runs in an emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/native
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target kvoptical kvoptical_sim kvoptical_test_child >/dev/null

/usr/bin/python3 bindings/pascal/tests/check_declarations.py "$root"

out=$root/build/pascal
work=$(mktemp -d)
flags=/kvoptical-pascal-test-$$
trap 'rm -rf "$work"; rm -f "/dev/shm$flags"' EXIT
mkdir -p "$out/units-sim" "$out/units" "$work/run"
compile() {  # compile UNITS_DIR SOURCE OUTPUT [OPTION...]
  local units=$1 source=$2 output=$3
  shift 3
  fpc -Mdelphi -O2 -vew -l- -Fubindings/pascal -FU"$units" -Fl"$build/lib" -k-rpath="$build/lib" \
    -o"$output" "$@" "$source" >"$work/fpc.log" 2>&1 || { cat "$work/fpc.log"; exit 1; }
}
compile "$out/units-sim" bindings/pascal/tests/kvoptical_tests.pas "$out/kvoptical_tests" -dKV_SIM
compile "$out/units" bindings/pascal/samples/kvconsole.dpr "$out/kvconsole"

"$build/bin/kvoptical_test_child" synthetic-image "$work/synthetic.pgm"
# A socket folder of its own: no capture service of this machine answers.
status=0
XDG_RUNTIME_DIR=$work/run KVTEST_ROOT=$root KVTEST_FLAGS=$flags KVTEST_SYNTHETIC_IMAGE=$work/synthetic.pgm \
  "$out/kvoptical_tests" --all --format=plain || status=1

# The sample on the product library: the synthetic finger's committed
# template as Base64, and the finger matching itself.
/usr/bin/python3 - "$build/lib/libkvoptical.so" "$work/synthetic.pgm" "$work/synthetic.bmp" <<'PY'
import ctypes, sys
library, pgm, bmp = sys.argv[1:]
pixels = open(pgm, "rb").read()[-77824:]
sys.exit(ctypes.CDLL(library).kvSaveBMP(bmp.encode(), pixels, 256, 304) != 0)
PY
tz=$(base64 -w0 tests/fixtures/synthetic_finger.tz)
expected="$work/synthetic.bmp: $tz
$work/synthetic.bmp: $tz
$work/synthetic.bmp matches $work/synthetic.bmp"
actual=$(cd "$work" && XDG_RUNTIME_DIR=$work/run "$out/kvconsole" "$work/synthetic.bmp" "$work/synthetic.bmp")
head -n 3 <<<"$actual"
if [ "$(tail -n 3 <<<"$actual")" = "$expected" ]; then
  echo "pascal sample: the committed template and a match, natively"
else
  echo "pascal sample: other output than expected:"$'\n'"$actual" >&2
  status=1
fi

if [ "${KV_PASCAL_WIN32:-0}" = 1 ]; then
  bindings/pascal/build-win32.sh "$out/win32/kvconsole.exe" bindings/pascal/samples/kvconsole.dpr
  # It binds the DLL's plain export names.
  imports=$(llvm-readobj --coff-imports "$out/win32/kvconsole.exe" |
    awk '/Name: kvoptical.dll/ {inside=1; next} /Name:/ {inside=0} inside && /Symbol:/ {print $2}')
  [ -n "$imports" ] || { echo "pascal win32: the sample imports nothing of kvoptical.dll" >&2; status=1; }
  for name in $imports; do
    grep -q "^ *$name@[0-9]* *$" src/kvoptical.def ||
      { echo "pascal win32: the sample imports $name, which the DLL does not export" >&2; status=1; }
  done
  dll=$root/build/win32/bin/kvoptical.dll
  if [ ! -f "$dll" ]; then
    echo "pascal win32: $dll is not built; the sample was built but not run" >&2
    status=1
  else
    cp "$dll" "$out/win32/"
    cp "$work/synthetic.bmp" "$out/win32/synthetic.bmp"
    start=$(date +%s)
    actual=$(cd "$out/win32" && XDG_RUNTIME_DIR=$work/run \
      "$root/scripts/wine-run.sh" kvconsole.exe synthetic.bmp synthetic.bmp | tr -d '\r')
    head -n 3 <<<"$actual"
    echo "pascal win32: the sample under Wine took $(( $(date +%s) - start )) s"
    expected="synthetic.bmp: $tz
synthetic.bmp: $tz
synthetic.bmp matches synthetic.bmp"
    if [ "$(tail -n 3 <<<"$actual")" = "$expected" ]; then
      echo "pascal win32: the committed template and a match from the 32-bit DLL"
    else
      echo "pascal win32: other output than expected:"$'\n'"$actual" >&2
      status=1
    fi
  fi
fi
exit $status
