#!/usr/bin/env bash
# The cost of a call through the C# library over the direct C call, for
# kvFingerMatch256 and a gallery search: CallCost.exe (Mono, Stopwatch) and
# call_cost (C, monotonic clock) make the same calls on the same templates
# against build/native/lib/libkvoptical.so, in turns, ROUNDS times; each
# prints the median over REPETITIONS of its time per call. Not a test.
#   bindings/dotnet/bench/run.sh [ROUNDS] [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
rounds=${1:-3}
repetitions=${2:-15}
root=$(pwd)
out=build/native/dotnet-bench
build=build/native
cmake --build "$build" --target kvoptical kvcore -j 2 >/dev/null
mkdir -p "$out"
g++ -std=c++20 -O1 -Iinclude -Isrc -Itests bindings/dotnet/Kvoptical.Tests/synthetic_finger_image.cpp \
  tests/support/synthetic_finger.cpp "$build/lib/libkvcore.a" -o "$out/synthetic_finger_image"
"$out/synthetic_finger_image" "$out"
gcc -std=c99 -O2 -Wall -Iinclude bindings/dotnet/bench/call_cost.c -L"$build/lib" -lkvoptical \
  -Wl,-rpath,"$root/$build/lib" -o "$out/call_cost"
bindings/dotnet/build-assembly.sh "$out/Kvoptical.dll"
mcs -sdk:4.6.2 -target:exe -optimize+ -nologo -r:"$out/Kvoptical.dll" -out:"$out/CallCost.exe" bindings/dotnet/bench/CallCost.cs
printf '<configuration>\n  <dllmap dll="kvoptical" target="%s"/>\n</configuration>\n' "$root/$build/lib/libkvoptical.so" \
  >"$out/Kvoptical.dll.config"

echo "load before: $(uptime)"
mono "$out/CallCost.exe" "$root" "$out" 2 >/dev/null   # writes templates.bin, warms the disk cache
echo "templates: $(( $(stat -c %s "$out/templates.bin") / 256 ))"
for round in $(seq "$rounds"); do
  "$out/call_cost" "$out/templates.bin" "$repetitions"
  mono "$out/CallCost.exe" "$root" "$out" "$repetitions"
done | tee "$out/rounds.txt"
echo "load after: $(uptime)"
# The median over the rounds of each side's processor time per call, and the
# C# library's cost over C. (Wall-clock times follow the machine's load.)
awk '
  function median(list, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && list[j - 1] > list[j]; --j) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  { side = $1; n = 0; for (i = 1; i <= NF; ++i) if ($i == "(cpu") { ++n; val = $(i + 1); sub(/\)/, "", val); if (n == 1) m[side, ++mc[side]] = val + 0; else g[side, ++gc[side]] = val + 0 } }
  END {
    for (side in mc) { for (i = 1; i <= mc[side]; ++i) { a[i] = m[side, i]; b[i] = g[side, i] } mm[side] = median(a, mc[side]); gm[side] = median(b, gc[side]) }
    printf "processor time per call, median of %d rounds: kvFingerMatch256 C %.0f ns, C# %.0f ns (%+.1f %%); gallery search C %.1f us, C# %.1f us (%+.1f %%)\n",
      mc["C"], mm["C"], mm["C#"], 100 * (mm["C#"] - mm["C"]) / mm["C"], gm["C"], gm["C#"], 100 * (gm["C#"] - gm["C"]) / gm["C"]
  }' "$out/rounds.txt"
