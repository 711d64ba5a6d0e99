#!/usr/bin/env bash
# Configures and builds one variant, or all of them:
#   native       build/native: libkvoptical.so, the tools and the tests
#   native-asan  build/native-asan: the same with AddressSanitizer and UBSan
#   win32        build/win32: kvoptical.dll (32-bit x86, shipped) and its lean check
#   win64        build/win64: kvoptical.dll for 64-bit Windows (shipped), with every Windows test
#   native-clang build/native-clang: the native variant built with clang
#   fuzz         build/fuzz: the libFuzzer targets (clang, ASan, UBSan) and
#                their smoke runs; long runs: scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

configure_and_build() {
  local variant=$1; shift
  cmake -S . -B "build/$variant" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
}

# A cross build's tool chain is chosen once, when its build folder is made:
# CMake reads the file only then, and names it unused on every later run.
toolchain() {
  [ -f "build/$1/CMakeCache.txt" ] || echo "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$2.cmake"
}

variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(native native-asan win64 win32)
for variant in "${variants[@]}"; do
  case $variant in
    native) configure_and_build native ;;
    native-asan) configure_and_build native-asan -DKV_SANITIZE=ON -DKV_BUILD_TOOLS=OFF -DKV_BUILD_BENCH=OFF ;;
    win32) configure_and_build win32 $(toolchain win32 i686) ;;
    win64) configure_and_build win64 $(toolchain win64 x86_64) ;;
    native-clang) CC=clang CXX=clang++ configure_and_build native-clang ;;
    fuzz) CC=clang CXX=clang++ configure_and_build fuzz -DKV_SANITIZE=ON -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_TOOLS=OFF -DKV_BUILD_BENCH=OFF ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
  esac
done
