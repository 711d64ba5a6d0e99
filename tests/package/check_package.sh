#!/usr/bin/env bash
# Checks an SDK package made by scripts/package.sh: the files it must hold
# and nothing else; the DLL's plain exports, those of the .def; the import library for
# Microsoft's linker giving the decorated __stdcall names and binding them to
# the plain exports (a program linked with lld-link imports exactly those);
# the sample application importing only exports the DLL has; the reference
# naming every export.
#   check_package.sh ZIP DEF_FILE CONSUMER_SOURCE INCLUDE_DIR
set -euo pipefail
zip=$1 def=$2 consumer=$3 include=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

unzip -q "$zip" -d "$work"
sdk=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[ "$(basename "$sdk")" = "$(basename "$zip" .zip)" ] || fail "the top folder is not named after the package"
expected="README.md
bin/attendance.exe
bin/kvcapture-service-sim.exe
bin/kvcapture-service.exe
bin/kvoptical.dll
bindings/java/kvoptical.jar
bindings/pascal/kvconsole.dpr
bindings/pascal/kvoptical.pas
docs/reference.md
docs/third-party-notices.txt
include/kvoptical.h
include/kvoptical_gallery.h
lib/kvoptical.def
lib/kvoptical.lib
lib/libkvoptical.dll.a
samples/attendance/attendance.c
samples/attendance/attendance.h
samples/attendance/main.c
web/demo/demo.css
web/demo/demo.js
web/demo/index.html
web/kvoptical-web.js
web/openapi.yaml
web/package.json"
actual=$(cd "$sdk" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "files differ from the list:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

# The exports of the .def: name@size; the device, algorithm and record
# functions (23) and the gallery's.
mapfile -t decorated < <(sed -n 's/^ *\(kv[A-Za-z0-9]*@[0-9]*\) *$/\1/p' "$def")
[ "${#decorated[@]}" -ge 23 ] || fail "the .def lists ${#decorated[@]} exports, fewer than 23"
plain=$(printf '%s\n' "${decorated[@]}" | sed 's/@.*//' | LC_ALL=C sort)

for program in kvoptical.dll kvcapture-service.exe kvcapture-service-sim.exe attendance.exe; do
  llvm-readobj --file-headers "$sdk/bin/$program" | grep -q "Machine: IMAGE_FILE_MACHINE_I386" ||
    fail "bin/$program is not a 32-bit x86 program"
done
exports=$(llvm-readobj --coff-exports "$sdk/bin/kvoptical.dll" | sed -n 's/^ *Name: //p' | LC_ALL=C sort)
[ "$exports" = "$plain" ] || fail "the DLL's exports differ:"$'\n'"$(diff <(echo "$plain") <(echo "$exports"))"

# kvoptical.lib: _name@size and __imp__name@size for every export.
symbols=$(llvm-nm "$sdk/lib/kvoptical.lib" 2>/dev/null | awk '{print $3}')
for name in "${decorated[@]}"; do
  grep -qx "_$name" <<<"$symbols" || fail "kvoptical.lib lacks _$name"
  grep -qx "__imp__$name" <<<"$symbols" || fail "kvoptical.lib lacks __imp__$name"
done
clang --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector -I"$include" -c "$consumer" -o "$work/consumer.obj"
lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$work/consumer.obj" "$sdk/lib/kvoptical.lib" \
  /out:"$work/consumer.exe"
imports=$(llvm-readobj --coff-imports "$work/consumer.exe")
grep -q "Name: kvoptical.dll" <<<"$imports" || fail "the program linked with kvoptical.lib does not import kvoptical.dll"
bound=$(sed -n 's/^ *Symbol: \([A-Za-z0-9_@]*\) .*/\1/p' <<<"$imports" | LC_ALL=C sort)
[ "$bound" = "$plain" ] || fail "kvoptical.lib binds other names:"$'\n'"$(diff <(echo "$plain") <(echo "$bound"))"

# The sample imports plain names the DLL has.
sample=$(llvm-readobj --coff-imports "$sdk/bin/attendance.exe" |
  awk '/Name: kvoptical.dll/ {inside=1; next} /Name:/ {inside=0} inside && /Symbol:/ {print $2}')
[ -n "$sample" ] || fail "the sample does not import kvoptical.dll"
for name in $sample; do grep -qx "$name" <<<"$plain" || fail "the sample imports $name, which the DLL lacks"; done

# The jar carries the package's DLL for JNA on 32-bit Windows.
unzip -p "$sdk/bindings/java/kvoptical.jar" win32-x86/kvoptical.dll | cmp -s - "$sdk/bin/kvoptical.dll" ||
  fail "bindings/java/kvoptical.jar does not hold bin/kvoptical.dll as win32-x86/kvoptical.dll"

for header in kvoptical.h kvoptical_gallery.h; do
  cmp -s "$sdk/include/$header" "$include/$header" || fail "include/$header is not the project's header"
done
for name in $plain; do grep -q "\`[^\`]*\\b$name(" "$sdk/docs/reference.md" || fail "docs/reference.md does not describe $name"; done
echo "package check: $(basename "$zip"): $(wc -l <<<"$actual") files; kvoptical.lib binds all ${#decorated[@]} exports, the sample imports $(wc -w <<<"$sample") of them"
