#!/usr/bin/env bash
# The NuGet package of the C# library: dist/Kvoptical.<version>.nupkg, made
# with Debian's nuget (NuGet 2.8.7 on Mono) from the build tree's libraries:
#   lib/net462/Kvoptical.dll (+ .xml)      the assembly, any CPU
#   runtimes/win-x86/native/kvoptical.dll    build/win32/bin/kvoptical.dll
#   runtimes/win-x64/native/kvoptical.dll    build/win64/bin/kvoptical.dll
#   runtimes/linux-x64/native/libkvoptical.so build/native/lib/libkvoptical.so
#   build/net462/Kvoptical.targets           copies the Windows DLLs into .NET Framework projects
# Builds nothing but the assembly (with Mono's mcs) unless --assembly names one.
# Options: --assembly DLL (its .xml beside it), --out DIR (default dist).
set -euo pipefail
cd "$(dirname "$0")/.."

out=dist
assembly=
while [ $# -gt 0 ]; do
  case $1 in
    --assembly) assembly=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: scripts/package-dotnet.sh [--assembly DLL] [--out DIR]" >&2; exit 2 ;;
  esac
done

win32=build/win32/bin/kvoptical.dll
win64=build/win64/bin/kvoptical.dll
linux=build/native/lib/libkvoptical.so
missing=0
for library in "$win32:scripts/build.sh win32" "$win64:scripts/build.sh win64" "$linux:scripts/build.sh native"; do
  path=${library%%:*}
  [ -f "$path" ] || { echo "package-dotnet: $path is missing (${library#*:})" >&2; missing=1; }
done
for tool in mcs nuget; do
  command -v "$tool" >/dev/null || { echo "package-dotnet: $tool is missing (scripts/setup.sh installs it)" >&2; missing=1; }
done
[ "$missing" = 0 ] || exit 1

version=$(sed -n 's/^project(kvoptical VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package-dotnet: no version in CMakeLists.txt" >&2; exit 1; }

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/lib/net462" "$staging/build/net462" "$staging/runtimes/win-x86/native" \
  "$staging/runtimes/win-x64/native" "$staging/runtimes/linux-x64/native"
if [ -z "$assembly" ]; then
  assembly=$staging/Kvoptical.dll
  bindings/dotnet/build-assembly.sh "$assembly"
fi
cp "$assembly" "${assembly%.dll}.xml" "$staging/lib/net462/"
cp bindings/dotnet/build/Kvoptical.targets "$staging/build/net462/"
cp "$win32" "$staging/runtimes/win-x86/native/"
cp "$win64" "$staging/runtimes/win-x64/native/"
cp "$linux" "$staging/runtimes/linux-x64/native/"
cp bindings/dotnet/Kvoptical.nuspec "$staging/"

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/Kvoptical.$version.nupkg"
nuget pack "$staging/Kvoptical.nuspec" -BasePath "$staging" -Version "$version" -NoPackageAnalysis \
  -NonInteractive -OutputDirectory "$out" >&2
echo "$out/Kvoptical.$version.nupkg"
