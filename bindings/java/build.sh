#!/usr/bin/env bash
# Builds the Java binding's jar, build/java/kvoptical.jar by default: the
# classes of package kvoptical (Java 8 and later, JNA 5) and the library of
# each platform under JNA's resource prefixes, from this checkout's builds:
#   win32-x86/kvoptical.dll        build/win32/bin/kvoptical.dll
#   win32-x86-64/kvoptical.dll     build/win64/bin/kvoptical.dll
#   linux-x86-64/libkvoptical.so   build/native/lib/libkvoptical.so
# A library that is not built is left out, with a word on standard error.
# javac and jar from the JDK, JNA from Debian (/usr/share/java/jna.jar);
# nothing is downloaded.
#   bindings/java/build.sh [--out JAR] [--win32-dll DLL] [--win64-dll DLL]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build/java/kvoptical.jar
win32_dll=build/win32/bin/kvoptical.dll
win64_dll=build/win64/bin/kvoptical.dll
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --win32-dll) win32_dll=$(realpath -m --relative-to="$root" "$2"); shift 2 ;;
    --win64-dll) win64_dll=$(realpath -m --relative-to="$root" "$2"); shift 2 ;;
    *) echo "usage: bindings/java/build.sh [--out JAR] [--win32-dll DLL] [--win64-dll DLL]" >&2; exit 2 ;;
  esac
done
jna=/usr/share/java/jna.jar
[ -f "$jna" ] || { echo "java: $jna is missing (scripts/setup.sh installs libjna-java)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/classes" "$work/natives"
javac -nowarn --release 8 -Xlint:-options -encoding UTF-8 -cp "$jna" -d "$work/classes" \
  $(find "$root/bindings/java/src/main/java" -name '*.java' | sort)

packed=()
pack() {
  local from=$1 to=$2
  if [ -f "$root/$from" ]; then
    mkdir -p "$work/natives/$(dirname "$to")"
    cp "$root/$from" "$work/natives/$to"
    packed+=("$to")
  else
    echo "java: $from is not built: the jar holds no $to" >&2
  fi
}
pack "$win32_dll" win32-x86/kvoptical.dll
pack "$win64_dll" win32-x86-64/kvoptical.dll
pack build/native/lib/libkvoptical.so linux-x86-64/libkvoptical.so

version=$(sed -n 's/^project(kvoptical VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
printf 'Implementation-Title: kvoptical\nImplementation-Version: %s\n' "$version" >"$work/manifest"
mkdir -p "$(dirname "$out")"
rm -f "$out"
jar cfm "$out" "$work/manifest" -C "$work/classes" . -C "$work/natives" .
echo "java: $out (${packed[*]:-no native library})"
