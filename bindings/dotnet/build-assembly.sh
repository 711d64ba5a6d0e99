#!/usr/bin/env bash
# Builds Kvoptical.dll (and its XML documentation beside it) with Mono's mcs
# against .NET Framework 4.6.2's reference assemblies, any CPU, versioned
# with the project's version from CMakeLists.txt.
#   bindings/dotnet/build-assembly.sh OUT.dll
set -euo pipefail
out=$1
cd "$(dirname "$0")/../.."
version=$(sed -n 's/^project(kvoptical VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "build-assembly: no version in CMakeLists.txt" >&2; exit 1; }
generated=$(mktemp --suffix=.cs)
trap 'rm -f "$generated"' EXIT
printf '[assembly: System.Reflection.AssemblyVersion("%s.0")]\n[assembly: System.Reflection.AssemblyInformationalVersion("%s")]\n' \
  "$version" "$version" >"$generated"
mkdir -p "$(dirname "$out")"
mcs -sdk:4.6.2 -target:library -optimize+ -warnaserror+ -nowarn:1591 -nologo -doc:"${out%.dll}.xml" \
  -out:"$out" bindings/dotnet/Kvoptical/*.cs "$generated"
