#!/usr/bin/env bash
# Builds the wheels of the Python package (bindings/python), each with the
# native library inside, offline (Debian's python3-build and python3-wheel):
#   linux   kvoptical-<version>-py3-none-linux_x86_64.whl  build/native/lib/libkvoptical.so
#   win32   kvoptical-<version>-py3-none-win32.whl         build/win32/bin/kvoptical.dll
#   win64   kvoptical-<version>-py3-none-win_amd64.whl     build/win64/bin/kvoptical.dll
# The native library is built here when needed (not with --no-build); a
# Windows DLL that is not built (scripts/build.sh win32 / win64) is reported
# and its wheel left out.
#   scripts/package-python.sh [--out DIR] [--no-build] [linux|win32|win64 ...]
# Install one with: pip install --no-index dist/kvoptical-...-linux_x86_64.whl
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=dist
build=1
platforms=()
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    linux | win32 | win64) platforms+=("$1"); shift ;;
    *) echo "usage: scripts/package-python.sh [--out DIR] [--no-build] [linux|win32|win64 ...]" >&2; exit 2 ;;
  esac
done
[ ${#platforms[@]} -gt 0 ] || platforms=(linux win32 win64)
mkdir -p "$out"
out=$(cd "$out" && pwd)
export PYTHONDONTWRITEBYTECODE=1

made=0
for platform in "${platforms[@]}"; do
  case $platform in
    linux) library=build/native/lib/libkvoptical.so; name=libkvoptical.so; tag=linux_x86_64 ;;
    win32) library=build/win32/bin/kvoptical.dll; name=kvoptical.dll; tag=win32 ;;
    win64) library=build/win64/bin/kvoptical.dll; name=kvoptical.dll; tag=win_amd64 ;;
  esac
  if [ "$platform" = linux ] && [ "$build" = 1 ]; then
    [ -f build/native/CMakeCache.txt ] || cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/native -j "$(nproc)" --target kvoptical >/dev/null
  fi
  if [ ! -f "$library" ]; then
    echo "package-python: $library is not built (scripts/build.sh ${platform/linux/native}): no $tag wheel" >&2
    continue
  fi
  # A copy of the package with the library beside its modules.
  stage=$root/build/python-wheel/$tag
  rm -rf "$stage"
  mkdir -p "$stage"
  cp -r bindings/python/pyproject.toml bindings/python/setup.py bindings/python/README.md bindings/python/src "$stage/"
  find "$stage" \( -name __pycache__ -o -name '*.egg-info' \) -prune -exec rm -rf {} +
  cp "$library" "$stage/src/kvoptical/$name"
  (cd "$stage" && /usr/bin/python3 -m build --wheel --no-isolation --outdir "$out" \
    "-C--build-option=--plat-name=$tag" >"$stage.log" 2>&1) || { cat "$stage.log" >&2; exit 1; }
  echo "package-python: $(ls "$out"/kvoptical-*-py3-none-"$tag".whl)"
  made=$((made + 1))
done
[ "$made" -gt 0 ] || { echo "package-python: no wheel made" >&2; exit 1; }
