#!/usr/bin/env bash
# Static checks of the shipped Windows DLL and the programs shipped with it,
# from their PE headers alone (nothing runs, no Wine):
#   - each file's machine: PE32 for i386 (x86), PE32+ for x86-64 (x64);
#   - address space layout randomisation and no-execute data: DYNAMIC_BASE
#     with a relocation table to move by, NX_COMPAT, and on x64 HIGH_ENTROPY_VA;
#   - imports: Windows' own DLLs only (the C and C++ runtimes of the compiler
#     are linked in), and for the programs kvoptical.dll, of which they take
#     only names it exports;
#   - the DLL's exports: exactly the plain names of the .def file;
#   - the DLL is stripped and names its symbols file in a debug link (the
#     symbols file itself, when it lies beside the DLL, must hold them).
#   check_windows_image.sh x86|x64 DEF_FILE DLL [PROGRAM...]
# (grep -q reads its input from a variable: in a pipeline under pipefail,
# the writer it leaves early would fail the test.)
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: check_windows_image.sh x86|x64 DEF_FILE DLL [PROGRAM...]" >&2; exit 2; }
arch=$1 def=$2 dll=$3
shift 3
failures=0
fail() { echo "image check: $*" >&2; failures=$((failures + 1)); }

case $arch in
  x86) machine=IMAGE_FILE_MACHINE_I386 magic=0x10B flags=(DYNAMIC_BASE NX_COMPAT) ;;
  x64) machine=IMAGE_FILE_MACHINE_AMD64 magic=0x20B flags=(DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT) ;;
  *) echo "check_windows_image.sh: unknown architecture $arch" >&2; exit 2 ;;
esac

# Windows' own DLLs that the library, the service and the sample may import
# (msvcrt.dll is the C runtime every Windows has, ws2_32.dll the sockets of
# the service's web API; the compiler's own runtime DLLs are not on the list).
system_dlls="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll setupapi.dll user32.dll ws2_32.dll"

# The plain names of the .def's EXPORTS section (the 32-bit .def adds @N).
plain=$(awk '/^[ \t]*;/ {next} $1 == "EXPORTS" {inside=1; next} inside && NF {sub(/@[0-9]+$/, "", $1); print $1}' "$def" |
  LC_ALL=C sort)
[ "$(wc -l <<<"$plain")" -ge 23 ] || fail "$def lists fewer than 23 exports"

check_headers() {
  local file=$1 headers optional flag
  headers=$(llvm-readobj --file-headers "$file") || { fail "$file is not a PE image"; return; }
  grep -q "Machine: $machine " <<<"$headers" || fail "$file is not $machine: $(sed -n 's/^ *Machine: //p' <<<"$headers")"
  grep -q "Magic: $magic\$" <<<"$headers" || fail "$file: optional header magic is not $magic"
  # The optional header's characteristics are the DLL characteristics.
  optional=$(sed -n '/^ImageOptionalHeader {/,/^}/p' <<<"$headers")
  for flag in "${flags[@]}"; do
    grep -q "IMAGE_DLL_CHARACTERISTICS_$flag " <<<"$optional" || fail "$file lacks $flag"
  done
  grep -Eq 'BaseRelocationTableSize: 0x0*[1-9A-F]' <<<"$optional" || fail "$file has no relocation table"
}

# The DLLs a file imports, lower case, one a line; with the symbols taken
# from kvoptical.dll in $kvoptical_symbols.
imported_dlls() {
  llvm-readobj --coff-imports "$1" | sed -n 's/^ *Name: \(.*\)$/\1/p' | tr 'A-Z' 'a-z' | LC_ALL=C sort -u
}
check_imports() {
  local file=$1 allowed=$2 dll_name
  for dll_name in $(imported_dlls "$file"); do
    grep -qxF -- "$dll_name" <<<"${allowed// /$'\n'}" || fail "$file imports $dll_name, not a DLL of Windows"
  done
}

check_headers "$dll"
check_imports "$dll" "$system_dlls"
exports=$(llvm-readobj --coff-exports "$dll" | sed -n 's/^ *Name: //p' | LC_ALL=C sort)
[ "$exports" = "$plain" ] || fail "$dll: the exports differ from $def:"$'\n'"$(diff <(echo "$plain") <(echo "$exports") || true)"
sections=$(llvm-readobj --sections "$dll" | sed -n 's/^ *Name: \([^ ]*\).*/\1/p')
grep -q '^\.gnu_debuglink$' <<<"$sections" || fail "$dll has no debug link"
grep -q '^\.debug_' <<<"$sections" && fail "$dll carries its debugging sections"
[ "$(llvm-readobj --file-headers "$dll" | sed -n 's/^ *SymbolCount: //p')" = 0 ] || fail "$dll is not stripped"
if [ -f "$dll.debug" ]; then
  grep -q 'Name: \.debug_info' <<<"$(llvm-readobj --sections "$dll.debug")" || fail "$dll.debug holds no debugging information"
fi

for program in "$@"; do
  check_headers "$program"
  check_imports "$program" "$system_dlls kvoptical.dll"
  if grep -qx kvoptical.dll <<<"$(imported_dlls "$program")"; then
    taken=$(llvm-readobj --coff-imports "$program" |
      awk 'tolower($0) ~ /name: kvoptical\.dll/ {inside=1; next} /Name:/ {inside=0} inside && /Symbol:/ {print $2}')
    for name in $taken; do grep -qx -- "$name" <<<"$plain" || fail "$program imports $name, which the DLL lacks"; done
  fi
done

[ "$failures" = 0 ] || exit 1
echo "image check ($arch): $(basename "$dll") and $# programs: $machine, ${flags[*]}, Windows' own DLLs only;" \
  "$(wc -l <<<"$exports") plain exports, stripped with a debug link"
