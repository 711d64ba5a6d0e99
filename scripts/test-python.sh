#!/usr/bin/env bash
# The Python package's tests (pytest, bindings/python/tests) against the
# native build of this checkout: the library's test variant on simulated
# sensors (libkvoptical_sim.so), the shipped library in a wheel installed into
# a new virtual environment, and kvfp for the evaluation sample's figures.
# Builds what they need in build/native. Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/native/CMakeCache.txt ] || cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j "$(nproc)" --target kvoptical kvoptical_sim kvfp >/dev/null
export KVOPTICAL_LIBRARY=$PWD/build/native/lib/libkvoptical_sim.so
export PYTHONDONTWRITEBYTECODE=1
echo "== tests: python (pytest, bindings/python/tests)"
exec /usr/bin/python3 -m pytest -p no:cacheprovider -q bindings/python/tests "$@"
