#!/usr/bin/env bash
# Checks an SDK package made by scripts/package.sh: the files it must hold
# and nothing else; for each bitness (x86/, x64/) the DLL, service and
# sample from their PE headers (tests/dll_check/check_windows_image.sh:
# machine, ASLR, NX, Windows' own DLLs only, the DLL's plain exports those of
# the .def, the sample importing only exports the DLL has), both import
# libraries giving the names callers reference (the 32-bit ones decorated
# __stdcall names), and a program linked with lld-link and kvoptical.lib
# importing exactly the plain names; the Java binding's jar carrying both
# DLLs; the reference naming every export.
#   check_package.sh ZIP DEF_FILE CONSUMER_SOURCE INCLUDE_DIR
set -euo pipefail
zip=$1 def=$2 consumer=$3 include=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work"
sdk=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[ "$(basename "$sdk")" = "$(basename "$zip" .zip)" ] || fail "the top folder is not named after the package"
bitness_files() {
  printf '%s\n' "$1/bin/attendance.exe" "$1/bin/kvcapture-service-sim.exe" "$1/bin/kvcapture-service.exe" \
    "$1/bin/kvoptical.dll" "$1/lib/kvoptical.def" "$1/lib/kvoptical.lib" "$1/lib/libkvoptical.dll.a"
}
expected=$(printf '%s\n' README.md docs/reference.md include/kvoptical.h include/kvoptical_gallery.h \
  samples/attendance/attendance.c samples/attendance/attendance.h samples/attendance/main.c \
  bindings/java/kvoptical.jar bindings/pascal/kvconsole.dpr bindings/pascal/kvoptical.pas docs/third-party-notices.txt \
  web/demo/demo.css web/demo/demo.js web/demo/index.html web/kvoptical-web.js web/openapi.yaml web/package.json
  bitness_files x86; bitness_files x64)
expected=$(LC_ALL=C sort <<<"$expected")
actual=$(cd "$sdk" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "files differ from the list:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

# The exports of the .def: name@size; the device, algorithm and record
# functions (23) and the gallery's.
mapfile -t decorated < <(sed -n 's/^ *\(kv[A-Za-z0-9]*@[0-9]*\) *$/\1/p' "$def")
[ "${#decorated[@]}" -ge 23 ] || fail "the .def lists ${#decorated[@]} exports, fewer than 23"
plain=$(printf '%s\n' "${decorated[@]}" | sed 's/@.*//' | LC_ALL=C sort)

# The .def of each bitness: the 32-bit one is the project's; the 64-bit one
# lists the same names without argument sizes.
cmp -s "$sdk/x86/lib/kvoptical.def" "$def" || fail "x86/lib/kvoptical.def is not the project's .def"
x64_names=$(awk '/^[ \t]*;/ {next} $1 == "EXPORTS" {inside=1; next} inside && NF {print $1}' "$sdk/x64/lib/kvoptical.def" |
  LC_ALL=C sort)
[ "$x64_names" = "$plain" ] || fail "x64/lib/kvoptical.def lists other names:"$'\n'"$(diff <(echo "$plain") <(echo "$x64_names"))"

for arch in x86 x64; do
  bin=$sdk/$arch/bin
  "$here/../dll_check/check_windows_image.sh" "$arch" "$sdk/$arch/lib/kvoptical.def" "$bin/kvoptical.dll" \
    "$bin/kvcapture-service.exe" "$bin/kvcapture-service-sim.exe" "$bin/attendance.exe" >/dev/null ||
    fail "$arch/bin: the programs' headers (above)"
  grep -qi "Name: kvoptical.dll" <<<"$(llvm-readobj --coff-imports "$bin/attendance.exe")" ||
    fail "$arch/bin/attendance.exe does not import kvoptical.dll"

  # The names a caller's object references, and those of its import slots:
  # _name@size and __imp__name@size for 32-bit standard calls, name and
  # __imp_name on 64-bit Windows.
  if [ "$arch" = x86 ]; then
    referenced=$(printf '_%s\n' "${decorated[@]}") target=i686-pc-windows-msvc
  else
    referenced=$plain target=x86_64-pc-windows-msvc
  fi
  for library in kvoptical.lib libkvoptical.dll.a; do
    symbols=$(llvm-nm "$sdk/$arch/lib/$library" 2>/dev/null | awk '{print $NF}')
    for name in $referenced; do
      grep -qx -- "$name" <<<"$symbols" || fail "$arch/lib/$library lacks $name"
      grep -qx -- "__imp_$name" <<<"$symbols" || fail "$arch/lib/$library lacks __imp_$name"
    done
  done

  # A program for Microsoft's linker that takes every export through
  # kvoptical.lib imports exactly the plain names from kvoptical.dll.
  clang --target=$target -ffreestanding -fno-stack-protector -Wno-ignored-attributes -I"$include" \
    -c "$consumer" -o "$work/consumer-$arch.obj"
  lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$work/consumer-$arch.obj" \
    "$sdk/$arch/lib/kvoptical.lib" /out:"$work/consumer-$arch.exe"
  imports=$(llvm-readobj --coff-imports "$work/consumer-$arch.exe")
  grep -q "Name: kvoptical.dll" <<<"$imports" || fail "the $arch program linked with kvoptical.lib does not import kvoptical.dll"
  bound=$(sed -n 's/^ *Symbol: \([A-Za-z0-9_@]*\) .*/\1/p' <<<"$imports" | LC_ALL=C sort)
  [ "$bound" = "$plain" ] || fail "$arch/lib/kvoptical.lib binds other names:"$'\n'"$(diff <(echo "$plain") <(echo "$bound"))"
done

# The jar carries the package's DLLs for JNA on 32-bit and 64-bit Windows.
for pair in x86:win32-x86 x64:win32-x86-64; do
  unzip -p "$sdk/bindings/java/kvoptical.jar" "${pair#*:}/kvoptical.dll" | cmp -s - "$sdk/${pair%%:*}/bin/kvoptical.dll" ||
    fail "bindings/java/kvoptical.jar does not hold ${pair%%:*}/bin/kvoptical.dll as ${pair#*:}/kvoptical.dll"
done

for header in kvoptical.h kvoptical_gallery.h; do
  cmp -s "$sdk/include/$header" "$include/$header" || fail "include/$header is not the project's header"
done
for name in $plain; do grep -q "\`[^\`]*\\b$name(" "$sdk/docs/reference.md" || fail "docs/reference.md does not describe $name"; done
echo "package check: $(basename "$zip"): $(wc -l <<<"$actual") files; in x86/ and x64/ the DLL exports," \
  "both import libraries and kvoptical.lib's binding of all ${#decorated[@]} exports, the programs' headers"
