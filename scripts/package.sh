#!/usr/bin/env bash
# The SDK a customer downloads: dist/kvoptical-sdk-<version>.zip, made from
# the 32-bit and the 64-bit Windows builds (built first unless --no-build):
#   x86/, x64/  one for each bitness:
#     bin/      kvoptical.dll, kvcapture-service.exe (with kvcapture-service-sim.exe,
#               which runs its --simulate mode), attendance.exe (the sample)
#     lib/      libkvoptical.dll.a (MinGW), kvoptical.lib (Microsoft's linker,
#               made from the .def with llvm-dlltool), kvoptical.def
#   include/  kvoptical.h, kvoptical_gallery.h
#   samples/attendance/  the sample application's source
#   docs/     reference.md: every export and its result codes, third-party-notices.txt
#   web/      the JavaScript client of the web capture API, its description, the demo page
#   bindings/ java/kvoptical.jar (the Java binding, with both DLLs and the other
#             platforms' libraries this checkout has built), pascal/kvoptical.pas
#             (the Pascal unit) and pascal/kvconsole.dpr (its console sample)
#   README.md
# Options: --no-build, --x86-build DIR (default build/win32), --x64-build DIR
# (default build/win64), --out DIR (default dist).
set -euo pipefail
cd "$(dirname "$0")/.."

x86_build=build/win32
x64_build=build/win64
out=dist
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) do_build=0; shift ;;
    --x86-build) x86_build=$2; shift 2 ;;
    --x64-build) x64_build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: scripts/package.sh [--no-build] [--x86-build DIR] [--x64-build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
[ "$do_build" = 0 ] || scripts/build.sh win64 win32

version=$(sed -n 's/^project(kvoptical VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
name=kvoptical-sdk-$version
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
sdk=$staging/$name
mkdir -p "$sdk/include" "$sdk/samples/attendance" "$sdk/docs" "$sdk/web/demo"

# One bitness: ARCH BUILD_DIR DEF_FILE LLVM_DLLTOOL_MACHINE VARIANT
add_bitness() {
  local arch=$1 build=$2 def=$3 machine=$4 variant=$5 program
  mkdir -p "$sdk/$arch/bin" "$sdk/$arch/lib"
  for program in kvoptical.dll kvcapture-service.exe kvcapture-service-sim.exe attendance.exe; do
    [ -f "$build/bin/$program" ] || { echo "package: $build/bin/$program is missing (scripts/build.sh $variant)" >&2; exit 1; }
    cp "$build/bin/$program" "$sdk/$arch/bin/"
  done
  [ -f "$def" ] || { echo "package: $def is missing (scripts/build.sh $variant)" >&2; exit 1; }
  cp "$build/lib/libkvoptical.dll.a" "$sdk/$arch/lib/"
  cp "$def" "$sdk/$arch/lib/kvoptical.def"
  # The 32-bit .def names carry the __stdcall argument sizes: the library
  # gives callers' decorated names (_kvGetImage@16) and binds them to the
  # DLL's plain exports (kvGetImage): -k takes the @N off the names imported.
  # The 64-bit names are plain already.
  llvm-dlltool -m "$machine" -k -d "$def" -D kvoptical.dll -l "$sdk/$arch/lib/kvoptical.lib"
}
add_bitness x86 "$x86_build" src/kvoptical.def i386 win32
add_bitness x64 "$x64_build" "$x64_build/kvoptical64.def" i386:x86-64 win64

cp include/kvoptical.h include/kvoptical_gallery.h "$sdk/include/"
cp samples/attendance/attendance.c samples/attendance/attendance.h samples/attendance/main.c "$sdk/samples/attendance/"
cp docs/sdk-readme.md "$sdk/README.md"
cp docs/sdk-reference.md "$sdk/docs/reference.md"
cp docs/third-party-notices.txt "$sdk/docs/"
# Browser applications: the JavaScript client, the API's description and the demo page.
cp web/kvoptical-web.js web/package.json web/openapi.yaml "$sdk/web/"
cp web/demo/index.html web/demo/demo.js web/demo/demo.css "$sdk/web/demo/"

# The language bindings.
mkdir -p "$sdk/bindings/java" "$sdk/bindings/pascal"
bindings/java/build.sh --out "$sdk/bindings/java/kvoptical.jar" --win32-dll "$x86_build/bin/kvoptical.dll" \
  --win64-dll "$x64_build/bin/kvoptical.dll" >/dev/null
cp bindings/pascal/kvoptical.pas bindings/pascal/samples/kvconsole.dpr "$sdk/bindings/pascal/"

mkdir -p "$out"
zip_path=$(cd "$out" && pwd)/$name.zip
rm -f "$zip_path"
(cd "$staging" && zip -qrX "$zip_path" "$name")
echo "$zip_path"

# The C# library's NuGet package beside the zip (needs build/win32, build/win64 and build/native).
scripts/package-dotnet.sh --out "$out"
