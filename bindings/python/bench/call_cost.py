#!/usr/bin/env python3
"""What a call through the package costs over the C library, on the real
templates of ../shared/data, with the loops of bench/matching_bench.cpp:

- kvoptical.verify over every pair of templates in turn (a, b), (a, b + 1),
  ... from the first pair, as kvFingerMatch256/allPairs calls the export;
- Gallery.identify(probe, level=3, max_candidates=10) against a gallery of
  10 000 templates (the real ones repeated in turn) on one thread, the probe
  taking each template in turn, as Gallery/OneAgainst10000/threads:1/level:3;
  and against a gallery of one template, where the fixed cost of a search
  call shows.

The same loops also call the exports straight through ctypes (kvFingerMatch256,
kvGalleryIdentify), which shows what the package adds to ctypes itself. Each
figure is the median over the repetitions of the mean time per call (wall
and processor time, as Google Benchmark's Time and CPU columns); run the
C benchmark with the same number of iterations and subtract:

    build/native/bin/matching_bench --benchmark_filter='kvFingerMatch256|Gallery/OneAgainst10000/threads:1/level:3' \\
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
    KVOPTICAL_LIBRARY=build/native/lib/libkvoptical.so PYTHONPATH=bindings/python/src \\
        python3 bindings/python/bench/call_cost.py --verify-calls N --searches M
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import time
from pathlib import Path

import kvoptical
from kvoptical import _native

DATA = Path(__file__).resolve().parents[3] / ".." / "shared" / "data"


def real_templates(data: Path):
    templates = []
    for path in sorted(data.glob("*/256x304/*.pgm")):
        try:
            templates.append(kvoptical.extract(kvoptical.FingerImage.load_pgm(path)))
        except kvoptical.ExtractionError:
            pass
    return templates


def all_pairs(templates, count):
    pairs, a, b = [], 0, 1 % len(templates)
    for _ in range(count):
        pairs.append((templates[a], templates[b]))
        b += 1
        if b == len(templates):
            b, a = 0, (a + 1) % len(templates)
    return pairs


def median_per_call(run, calls, repetitions):
    """Medians of the wall time and of the process's processor time per call."""
    wall, cpu = [], []
    for _ in range(repetitions):
        start, start_cpu = time.perf_counter(), time.process_time()
        run()
        wall.append((time.perf_counter() - start) / calls)
        cpu.append((time.process_time() - start_cpu) / calls)
    return statistics.median(wall), statistics.median(cpu)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=Path, default=DATA)
    parser.add_argument("--verify-calls", type=int, default=20000)
    parser.add_argument("--searches", type=int, default=300)
    parser.add_argument("--repetitions", type=int, default=5)
    options = parser.parse_args()

    templates = real_templates(options.data)
    if len(templates) < 2:
        raise SystemExit(f"no real templates at {options.data}")
    native = _native.library()
    print(f"library: {_native.library_path()}; {len(templates)} real templates")

    pairs = all_pairs(templates, options.verify_calls)
    raw_pairs = [(bytes(a), bytes(b)) for a, b in pairs]

    def verify_package():
        for a, b in pairs:
            kvoptical.verify(a, b)

    def verify_ctypes():
        match = native.kvFingerMatch256
        for a, b in raw_pairs:
            match(a, b, 3) == 0

    gallery = kvoptical.Gallery(threads=1)
    for k in range(10000):
        gallery.add(k, templates[k % len(templates)])
    probes = [templates[k % len(templates)] for k in range(options.searches)]
    raw_probes = [bytes(p) for p in probes]

    def search_package():
        for probe in probes:
            gallery.identify(probe, level=3, max_candidates=10)

    def search_ctypes():
        identify = native.kvGalleryIdentify
        handle = gallery._handle
        ids, scores = (ctypes.c_uint * 10)(), (ctypes.c_int * 10)()
        for probe in raw_probes:
            identify(handle, probe, 3, 10, ids, scores)

    # The fixed cost of a search, where the search itself costs least: one
    # enrolled template.
    small = kvoptical.Gallery(threads=1)
    small.add(0, templates[0])
    small_calls = options.verify_calls

    def small_package():
        for probe in probes[:1] * small_calls:
            small.identify(probe, level=3, max_candidates=10)

    def small_ctypes():
        identify = native.kvGalleryIdentify
        handle = small._handle
        ids, scores = (ctypes.c_uint * 10)(), (ctypes.c_int * 10)()
        for probe in raw_probes[:1] * small_calls:
            identify(handle, probe, 3, 10, ids, scores)

    rows = [
        ("kvoptical.verify", verify_package, options.verify_calls, 1e6, "us"),
        ("kvFingerMatch256 through ctypes", verify_ctypes, options.verify_calls, 1e6, "us"),
        ("Gallery.identify (10 000, 1 thread, level 3)", search_package, options.searches, 1e3, "ms"),
        ("kvGalleryIdentify through ctypes", search_ctypes, options.searches, 1e3, "ms"),
        ("Gallery.identify (1 template)", small_package, small_calls, 1e6, "us"),
        ("kvGalleryIdentify through ctypes (1 template)", small_ctypes, small_calls, 1e6, "us"),
    ]
    print(f"load before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    for name, run, calls, scale, unit in rows:
        wall, cpu = median_per_call(run, calls, options.repetitions)
        print(f"{name:<46} {calls:>7} calls  median per call: {wall * scale:9.3f} {unit}, processor {cpu * scale:9.3f} {unit}")
    print(f"load after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    gallery.close()
    small.close()


if __name__ == "__main__":
    main()
