#!/usr/bin/env bash
# The C# library (bindings/dotnet) under Mono, against build/native:
#   - builds libkvoptical.so and libkvoptical_sim.so (and the static core the
#     synthetic finger's writer links), the assembly Kvoptical.dll, its NUnit
#     tests and the C# sample with Mono's mcs;
#   - runs the tests with nunit-console twice: against libkvoptical_sim.so
#     (every test; captures on simulated sensors) and against libkvoptical.so
#     (all but the simulated captures). Mono's dllmap, in the .config file
#     beside each assembly, maps the declarations' "kvoptical" to the one
#     library of the run by its absolute path;
#   - when the Windows builds are there (build/win32, build/win64), makes the
#     NuGet package with scripts/package-dotnet.sh and checks it statically:
#     its files, each DLL's machine type and exports against the headers.
#     (Mono cannot run under Wine here: the Windows DLLs are not loaded by C#.)
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build/native
out=$build/dotnet
for tool in mcs mono nunit-console; do
  command -v "$tool" >/dev/null || { echo "test-dotnet: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kvoptical kvoptical_sim kvcore -j 2 >/dev/null

rm -rf "$out"
mkdir -p "$out/work" "$out/sim" "$out/real"
# The synthetic finger of the C tests (tests/support), as raw images.
g++ -std=c++20 -O1 -Iinclude -Isrc -Itests bindings/dotnet/Kvoptical.Tests/synthetic_finger_image.cpp \
  tests/support/synthetic_finger.cpp "$build/lib/libkvcore.a" -o "$out/synthetic_finger_image"
"$out/synthetic_finger_image" "$out/work"

# The assembly against .NET Framework 4.6.2's reference assemblies.
mcs -sdk:4.6.2 -target:library -optimize+ -warnaserror+ -nowarn:1591 -nologo -doc:"$out/Kvoptical.xml" \
  -out:"$out/Kvoptical.dll" bindings/dotnet/Kvoptical/*.cs
mcs -sdk:4.6.2 -target:library -warnaserror+ -nologo -r:"$out/Kvoptical.dll" -pkg:nunit \
  -out:"$out/Kvoptical.Tests.dll" bindings/dotnet/Kvoptical.Tests/*.cs
mcs -sdk:4.6.2 -target:exe -warnaserror+ -nologo -r:"$out/Kvoptical.dll" \
  -out:"$out/attendance-dotnet.exe" samples/attendance-dotnet/*.cs

status=0
run_tests() {
  local name=$1 library=$2
  shift 2
  local dir=$out/$name
  cp "$out/Kvoptical.dll" "$out/Kvoptical.Tests.dll" "$dir/"
  for assembly in Kvoptical.dll Kvoptical.Tests.dll; do
    printf '<configuration>\n  <dllmap dll="kvoptical" target="%s"/>\n</configuration>\n' "$root/$library" >"$dir/$assembly.config"
  done
  # No capture service is reachable: a runtime directory of this run's own.
  local runtime
  runtime=$(mktemp -d /tmp/kvoptical-dotnet-XXXXXX)
  echo "== NUnit on $library"
  (cd "$dir" && KV_SOURCE_DIR="$root" KV_DOTNET_WORK="$root/$out/work" XDG_RUNTIME_DIR="$runtime" \
    nunit-console -nologo -noshadow -xml="$root/$dir/TestResult.xml" Kvoptical.Tests.dll "$@") || status=1
  rm -rf "$runtime"
}
run_tests sim "$build/lib/libkvoptical_sim.so"
run_tests real "$build/lib/libkvoptical.so" -exclude=Simulated

# The package, when both Windows DLLs are built.
if [ -f build/win32/bin/kvoptical.dll ] && [ -f build/win64/bin/kvoptical.dll ]; then
  echo "== NuGet package"
  if scripts/package-dotnet.sh --assembly "$out/Kvoptical.dll" --out "$out/package" >"$out/package.log" 2>&1; then
    bindings/dotnet/check_package.sh "$out"/package/Kvoptical.*.nupkg || status=1
  else
    cat "$out/package.log"
    status=1
  fi
else
  echo "== NuGet package: not checked, build/win32/bin/kvoptical.dll or build/win64/bin/kvoptical.dll is missing (scripts/build.sh win32 win64)"
fi
exit $status
