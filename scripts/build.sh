#!/usr/bin/env bash
# Configures and builds one variant, or all of them:
#   native       build/native: libkvoptical.so, the tools and the tests
#   native-asan  build/native-asan: the same with AddressSanitizer and UBSan
#   win32        build/win32: kvoptical.dll (32-bit x86, the product) and its lean check
#   win64        build/win64: the same sources for 64-bit Windows, with every Windows test
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

configure_and_build() {
  local variant=$1; shift
  cmake -S . -B "build/$variant" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
}

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native native-asan win64 win32)
for variant in "${variants[@]}"; do
  case $variant in
    native) configure_and_build native ;;
    native-asan) configure_and_build native-asan -DKV_SANITIZE=ON -DKV_BUILD_TOOLS=OFF -DKV_BUILD_BENCH=OFF ;;
    win32) configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake ;;
    win64) configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
  esac
done
