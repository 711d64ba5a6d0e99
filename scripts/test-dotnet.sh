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
#   - checks that the assembly uses only types that .NET Standard 2.0 has
#     (Mono's mcs compiles against .NET Framework 4.6.2's reference
#     assemblies; it cannot target .NET Standard itself);
#   - runs the C# sample's demo through the capture service on simulated
#     sensors (samples/attendance/demo_through_service.sh, as the C sample's);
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
cmake --build "$build" --target kvoptical kvoptical_sim kvcore kvcapture-service kvcapture-service-sim -j 2 >/dev/null

rm -rf "$out"
mkdir -p "$out/work" "$out/sim" "$out/real" "$out/sample"
# The synthetic finger of the C tests (tests/support), as raw images.
g++ -std=c++20 -O1 -Iinclude -Isrc -Itests bindings/dotnet/Kvoptical.Tests/synthetic_finger_image.cpp \
  tests/support/synthetic_finger.cpp "$build/lib/libkvcore.a" -o "$out/synthetic_finger_image"
"$out/synthetic_finger_image" "$out/work"

# The assembly, its tests and the sample against .NET Framework 4.6.2's reference assemblies.
bindings/dotnet/build-assembly.sh "$out/Kvoptical.dll"
mcs -sdk:4.6.2 -target:library -warnaserror+ -nologo -r:"$out/Kvoptical.dll" -pkg:nunit \
  -out:"$out/Kvoptical.Tests.dll" bindings/dotnet/Kvoptical.Tests/*.cs
mcs -sdk:4.6.2 -target:exe -warnaserror+ -nologo -r:"$out/Kvoptical.dll" \
  -out:"$out/sample/attendance-dotnet.exe" samples/attendance-dotnet/*.cs

status=0
# Every type the assembly references is one that .NET Standard 2.0 forwards.
ikdasm "$out/Kvoptical.dll" >"$out/Kvoptical.il"
ikdasm /usr/lib/mono/4.7.1-api/Facades/netstandard.dll >"$out/netstandard.il"
sed -n 's/^\.class extern forwarder //p' "$out/netstandard.il" | sort -u >"$out/netstandard.types"
grep -o '\[\(mscorlib\|System\|System\.Core\)\][A-Za-z0-9_.`]*' "$out/Kvoptical.il" | sed 's/^\[[^]]*\]//' | sort -u >"$out/used.types"
outside=$(comm -23 "$out/used.types" "$out/netstandard.types")
if [ -n "$outside" ]; then
  echo "test-dotnet: Kvoptical.dll uses types outside .NET Standard 2.0: $outside"
  status=1
else
  echo "== Kvoptical.dll: all $(wc -l <"$out/used.types") types it references are in .NET Standard 2.0"
fi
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

# The C# sample on the library an application loads, reaching the simulated
# sensors of the capture service; the same demo and transcript check as the C sample's.
cp "$out/Kvoptical.dll" "$out/sample/"
printf '<configuration>\n  <dllmap dll="kvoptical" target="%s"/>\n</configuration>\n' "$root/$build/lib/libkvoptical.so" \
  >"$out/sample/Kvoptical.dll.config"
printf '#!/bin/sh\nexec mono "%s" "$@"\n' "$root/$out/sample/attendance-dotnet.exe" >"$out/sample/attendance-dotnet"
chmod +x "$out/sample/attendance-dotnet"
echo "== the C# sample's demo through the capture service"
samples/attendance/demo_through_service.sh "$build/bin/kvcapture-service" "$out/sample/attendance-dotnet" \
  "$out/sample-demo" >"$out/sample-demo.log" 2>&1 || { cat "$out/sample-demo.log"; status=1; }
grep "== summary" "$out/sample-demo.log" || true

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
