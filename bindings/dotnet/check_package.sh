#!/usr/bin/env bash
# Checks the NuGet package (no Windows .NET runs here):
#   - nuget installs it from a folder, with its files: the assembly, its build
#     file, the native library of each runtime;
#   - a Mono program built against the installed lib/net462 assembly runs
#     with the installed runtimes/linux-x64 library beside it;
#   - the assembly is IL only and for any CPU (one assembly for both bitnesses);
#   - each native library's machine type (PE32 i386, PE32+ x86-64, ELF x86-64)
#     and its exports: exactly the functions of include/kvoptical.h and
#     include/kvoptical_gallery.h, under their plain names;
#   - the build file, evaluated by xbuild, copies the DLL of a project's
#     platform, or both into x86\ and x64\ for any CPU.
#   check_package.sh NUPKG
set -euo pipefail
cd "$(dirname "$0")/../.."
package=$1
failures=0
fail() { echo "package check: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
cp "$package" "$work/source/"
nuget install Kvoptical -Source "$work/source" -OutputDirectory "$work/installed" -NonInteractive >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "nuget cannot install $package"; }
ln -s "$work"/installed/Kvoptical.* "$work/package"

for file in lib/net462/Kvoptical.dll lib/net462/Kvoptical.xml build/net462/Kvoptical.targets \
  runtimes/win-x86/native/kvoptical.dll runtimes/win-x64/native/kvoptical.dll \
  runtimes/linux-x64/native/libkvoptical.so; do
  [ -f "$work/package/$file" ] || fail "$file is missing"
done

# An application of the installed package, on Linux.
mkdir "$work/application"
cp "$work/package/lib/net462/Kvoptical.dll" "$work/package/runtimes/linux-x64/native/libkvoptical.so" "$work/application/"
cat >"$work/application/Program.cs" <<'PROGRAM'
using System;
using Kvoptical;
internal static class Program
{
    private static int Main()
    {
        string text = new FeatureTemplate(new byte[Kv.TemplateBytes]).ToBase64();
        Console.WriteLine(Sensors.LibraryVersion);
        return text.Length == Kv.TemplateBase64Chars ? 0 : 1;
    }
}
PROGRAM
if ! mcs -nologo -r:"$work/application/Kvoptical.dll" -out:"$work/application/application.exe" "$work/application/Program.cs" ||
  ! (cd / && mono "$work/application/application.exe") >"$work/application.log" 2>&1; then
  cat "$work/application.log" >&2 2>/dev/null || true
  fail "an application of the installed package does not run on linux-x64"
fi

# Only the CLI header's IL-only flag: no 32-bit requirement, no preference.
corflags=$(ikdasm "$work/package/lib/net462/Kvoptical.dll" 2>/dev/null | sed -n 's/^\.corflags \(0x[0-9a-f]*\).*/\1/p')
[ "$corflags" = 0x00000001 ] || fail "Kvoptical.dll: corflags $corflags, not IL only for any CPU (0x00000001)"

# The exports the headers declare.
sed -n 's/.*KV_STDCALL \(kv[A-Za-z0-9]*\)(.*/\1/p' include/kvoptical.h include/kvoptical_gallery.h | sort >"$work/declared"
[ "$(wc -l <"$work/declared")" -eq 30 ] || fail "the headers declare $(wc -l <"$work/declared") functions, not 30"

check_pe() {
  local dll=$1 format=$2
  local found
  found=$(objdump -f "$dll" | sed -n 's/.*file format \(.*\)/\1/p')
  [ "$found" = "$format" ] || fail "$dll: $found, not $format"
  llvm-readobj --coff-exports "$dll" | sed -n 's/^ *Name: //p' | sort >"$work/exported"
  diff -u "$work/declared" "$work/exported" >"$work/diff" || fail "$dll: exports differ from the headers: $(cat "$work/diff")"
}
check_pe "$work/package/runtimes/win-x86/native/kvoptical.dll" pei-i386
check_pe "$work/package/runtimes/win-x64/native/kvoptical.dll" pei-x86-64

so=$work/package/runtimes/linux-x64/native/libkvoptical.so
format=$(objdump -f "$so" | sed -n 's/.*file format \(.*\)/\1/p')
[ "$format" = elf64-x86-64 ] || fail "libkvoptical.so: $format, not elf64-x86-64"
nm -D --defined-only "$so" | awk '$2 == "T" && $3 ~ /^kv/ { print $3 }' | sort >"$work/exported"
diff -u "$work/declared" "$work/exported" >"$work/diff" || fail "libkvoptical.so: exports differ from the headers: $(cat "$work/diff")"

# The build file in a .NET Framework project of each platform.
cat >"$work/project.proj" <<PROJECT
<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003" DefaultTargets="Show">
  <Import Project="$work/package/build/net462/Kvoptical.targets" />
  <Target Name="Show">
    <Message Importance="high" Text="copies %(None.Link) from %(None.Identity)" />
  </Target>
</Project>
PROJECT
copies() {
  xbuild /nologo /v:minimal "$@" "$work/project.proj" 2>/dev/null | sed -n 's/^[[:space:]]*copies //p' |
    sed "s|$work/package/build/net462/../../||; s|\\\\|/|g" | sort | tr '\n' ';'
}
[ "$(copies /p:PlatformTarget=x86)" = "kvoptical.dll from runtimes/win-x86/native/kvoptical.dll;" ] ||
  fail "an x86 project gets: $(copies /p:PlatformTarget=x86)"
[ "$(copies /p:PlatformTarget=x64)" = "kvoptical.dll from runtimes/win-x64/native/kvoptical.dll;" ] ||
  fail "an x64 project gets: $(copies /p:PlatformTarget=x64)"
[ "$(copies /p:PlatformTarget=AnyCPU)" = "x64/kvoptical.dll from runtimes/win-x64/native/kvoptical.dll;x86/kvoptical.dll from runtimes/win-x86/native/kvoptical.dll;" ] ||
  fail "an any-CPU project gets: $(copies /p:PlatformTarget=AnyCPU)"

if [ "$failures" -gt 0 ]; then
  echo "package check: $failures failure(s) in $package" >&2
  exit 1
fi
echo "package check: $package passed (installed by nuget, run by a Mono application on linux-x64; files; assembly any CPU; win-x86 PE32 i386, win-x64 PE32+ x86-64, linux-x64 ELF x86-64, each exporting the headers' 30 functions; the build file's copies for x86, x64 and any CPU)"
