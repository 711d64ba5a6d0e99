#!/usr/bin/env bash
# Builds a Pascal program for 32-bit Windows with Free Pascal. Debian's Free
# Pascal has no i386-win32 compiler or units, so the first run builds them
# from Debian's fpc-source into build/fpc-win32 of this checkout (the
# compiler and the RTL, without the FCL; a minute or so) and keeps them.
#   bindings/pascal/build-win32.sh OUTPUT.exe SOURCE
set -euo pipefail
[ $# = 2 ] || { echo "usage: bindings/pascal/build-win32.sh OUTPUT.exe SOURCE" >&2; exit 2; }
output=$(realpath -m "$1")
source=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
fpc_version=$(fpc -iV)
src=/usr/share/fpcsrc/$fpc_version
lib=/usr/lib/x86_64-linux-gnu/fpc/$fpc_version
tree=$root/build/fpc-win32
compiler=$tree/compiler/ppcross386
units=$tree/rtl/units/i386-win32
log=$tree/build.log

if [ ! -x "$compiler" ] || [ ! -f "$units/sysutils.ppu" ]; then
  [ -d "$src/compiler" ] || { echo "pascal win32: $src is missing (scripts/setup.sh installs fpc-source)" >&2; exit 1; }
  echo "pascal win32: building Free Pascal's i386-win32 compiler and RTL into $tree (once)" >&2
  rm -rf "$tree"
  mkdir -p "$tree/u" "$tree/cu"
  cp -r "$src/compiler" "$src/rtl" "$tree/"
  (
    cd "$tree/compiler"
    ppcx64 -FU"$tree/u" utils/msg2inc.pp
    utils/msg2inc "$lib/msg/errore.msg" msg msg
    ppcx64 -O2 -Xs -n -Ur -di386 -Fui386 -Fusystems -Fux86 -Fii386 -Fix86 -Fu"$lib/units/x86_64-linux/rtl" \
      -FU"$tree/cu" -FE. -oppcross386 pp.pas
    cd "$tree/rtl"
    fpcmake -Tall -q -r Makefile.fpc
    # The source lacks the i386 part of the generated makefiles; these are its units.
    printf 'CPUNAMES=i386 math set setjump setjumph strings stringss\nCPUINCNAMES=$(addsuffix .inc,$(CPUNAMES))\n' \
      >i386/makefile.cpu
    make -C win32 all FPC="$compiler" CPU_TARGET=i386 OS_TARGET=win32
  ) >"$log" 2>&1 || { tail -n 30 "$log" >&2; echo "pascal win32: the cross compiler did not build (log: $log)" >&2; exit 1; }
fi

mkdir -p "$(dirname "$output")" "$tree/program-units"
"$compiler" -n -Twin32 -Mdelphi -O2 -vew -l- -Fu"$units" -Fu"$root/bindings/pascal" -FU"$tree/program-units" \
  -o"$output" "$source"
file "$output"
