#!/usr/bin/env bash
# The Java binding's tests (bindings/java): JUnit 4 natively against the
# test variant of the library on simulated sensors (build/native), the jar
# built by bindings/java/build.sh with the native libraries it can find.
# Builds what it needs of build/native; compares with tests/fixtures and,
# when present, ../shared/data.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/native
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target kvoptical kvoptical_sim kvoptical_test_child >/dev/null

bindings/java/build.sh
work=$(mktemp -d)
flags=/kvoptical-java-test-$$
trap 'rm -rf "$work"; rm -f "/dev/shm$flags"' EXIT
cp=/usr/share/java/jna.jar:/usr/share/java/junit4.jar:/usr/share/java/hamcrest.jar
rm -rf build/java/test-classes
javac -nowarn -encoding UTF-8 -cp "build/java/kvoptical.jar:$cp" -d build/java/test-classes \
  $(find bindings/java/src/test/java -name '*.java' | sort)
"$build/bin/kvoptical_test_child" synthetic-image "$work/synthetic.pgm"

classes=$(cd bindings/java/src/test/java && find . -name '*Test.java' | sed 's|^\./||; s|\.java$||; s|/|.|g' | sort)
# A socket folder of its own: no capture service of this machine answers.
mkdir -p "$work/run" "$work/jna"
XDG_RUNTIME_DIR=$work/run java -cp "build/java/kvoptical.jar:build/java/test-classes:$cp" \
  -Dkvoptical.library="$build/lib/libkvoptical_sim.so" -Djna.tmpdir="$work/jna" \
  -Dkvtest.root="$root" -Dkvtest.flags="$flags" -Dkvtest.syntheticImage="$work/synthetic.pgm" \
  org.junit.runner.JUnitCore $classes
