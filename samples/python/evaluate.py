#!/usr/bin/env python3
"""Verification accuracy of the library over folders of fingerprint images.

    evaluate.py DATA [DATA ...] [--det det.png] [--scores scores.csv]

DATA is a folder of images named <finger>_<impression>.pgm (256 x 304 binary
PGM, or .raw files of 77 824 bytes), or a folder of such sets laid out like
the project's data folder: <set>/256x304/<finger>_<impression>.pgm (or
<set>/<finger>_<impression>.pgm).

Each set is compared as the fingerprint verification competitions do it:
genuine pairs are every two impressions of one finger (the lower impression
enrolled), impostor pairs the first impression of each finger against the
first impression of every later finger. A pair with an image whose
extraction failed counts as score 0. The scores are the matcher's, read from
galleries searched at level 0; the equal error rate is where the false
non-match and false match rates, taken at every whole threshold and joined
by straight lines, cross. With several sets, "all" pools their pairs.

With matplotlib installed, the DET curves (false non-match rate against
false match rate) of every set are drawn into a PNG.
"""

from __future__ import annotations

import argparse
import csv
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path
from statistics import NormalDist
from typing import Dict, List, Optional, Sequence, Tuple

import kvoptical

HIGHEST_THRESHOLD = 101  # above every score: nothing is accepted

_SAMPLE_NAME = re.compile(r"^(.+)_([0-9]{1,6})$")


@dataclass
class Sample:
    path: Path
    finger: str
    impression: int
    template: Optional[kvoptical.Template] = None
    result: int = 0


@dataclass
class SetFigures:
    name: str
    images: int = 0
    failed_extractions: int = 0
    genuine: List[int] = field(default_factory=list)
    impostor: List[int] = field(default_factory=list)

    def add(self, other: "SetFigures") -> None:
        self.images += other.images
        self.failed_extractions += other.failed_extractions
        self.genuine += other.genuine
        self.impostor += other.impostor


def sample_name(file_name: str) -> Optional[Tuple[str, int]]:
    """(finger, impression) of <finger>_<impression>.<extension>, or None."""
    stem = file_name.rsplit(".", 1)[0] if "." in file_name else file_name
    match = _SAMPLE_NAME.match(stem)
    if match is None or int(match.group(2)) < 1:
        return None
    return match.group(1), int(match.group(2))


def image_files(folder: Path) -> List[Tuple[Path, str, int]]:
    found = []
    for path in folder.iterdir():
        name = sample_name(path.name)
        if path.is_file() and path.suffix in (".pgm", ".raw") and name is not None:
            found.append((path, *name))
    return found


def find_sets(folders: Sequence[str]) -> List[Tuple[str, List[Tuple[Path, str, int]]]]:
    """(name, images) of each set: a folder of images, or the sets inside a data folder."""
    sets = []
    for text in folders:
        folder = Path(text)
        if not folder.is_dir():
            raise SystemExit(f"{folder}: no such folder")
        images = image_files(folder)
        if images:
            resolved = folder.resolve()
            name = resolved.parent.name if resolved.name == "256x304" else resolved.name
            sets.append((name, images))
            continue
        inner = []
        for child in sorted(p for p in folder.iterdir() if p.is_dir()):
            for candidate in (child / "256x304", child):
                if candidate.is_dir():
                    images = image_files(candidate)
                    if images:
                        inner.append((child.name, images))
                        break
        if not inner:
            raise SystemExit(f"{folder}: no images named <finger>_<impression>.pgm, and no sets of them")
        sets += inner
    return sets


def load_image(path: Path) -> bytes:
    if path.suffix == ".raw":
        data = path.read_bytes()
    else:
        image = kvoptical.FingerImage.load_pgm(path)
        if (image.width, image.height) != (kvoptical.WIDTH, kvoptical.HEIGHT):
            raise SystemExit(f"{path}: {image.width} x {image.height}, not a captured 256 x 304 image")
        data = image.pixels
    if len(data) != kvoptical.IMAGE_BYTES:
        raise SystemExit(f"{path}: {len(data)} bytes, not a captured image of {kvoptical.IMAGE_BYTES}")
    return data


def extract_all(images: List[Tuple[Path, str, int]]) -> List[Sample]:
    # By finger, then impression: the order of the fingers decides which side
    # of an impostor pair is enrolled.
    samples = [Sample(path, finger, impression) for path, finger, impression in images]
    samples.sort(key=lambda s: (s.finger.encode(), s.impression))
    for sample in samples:
        try:
            sample.template = kvoptical.extract(load_image(sample.path))
        except kvoptical.ExtractionError as error:
            sample.result = error.code
    return samples


def scores_in_turn(samples: List[Sample]) -> List[Tuple[Sample, Sample, int]]:
    """(enrolled, probe, score) for every two samples, the earlier one
    enrolled: each probe is searched for at level 0 (every score kept) in a
    gallery of the samples before it, then added to it."""
    pairs = []
    with kvoptical.Gallery(threads=1) as gallery:
        for k, probe in enumerate(samples):
            scores: Dict[int, int] = {}
            if k > 0 and probe.template is not None:
                scores = dict(gallery.identify(probe.template, level=0))
            pairs += [(samples[position], probe, scores.get(position, 0)) for position in range(k)]
            if probe.template is not None:
                try:
                    gallery.add(k, probe.template)
                except kvoptical.GalleryError:
                    pass  # a template the matcher does not read scores 0
    return pairs


def evaluate_set(name: str, samples: List[Sample]) -> Tuple[SetFigures, List[Tuple[str, Sample, Sample, int]]]:
    figures = SetFigures(name, images=len(samples), failed_extractions=sum(s.result != 0 for s in samples))
    fingers: Dict[str, List[Sample]] = {}
    for sample in samples:
        fingers.setdefault(sample.finger, []).append(sample)
    # Genuine: every two impressions of a finger, the lower one enrolled.
    # Impostor: the first impression of each finger against the first of
    # every later finger. A failed extraction scores 0.
    pairs = [("genuine", *pair) for impressions in fingers.values() for pair in scores_in_turn(impressions)]
    pairs += [("impostor", *pair) for pair in scores_in_turn([impressions[0] for impressions in fingers.values()])]
    for kind, _, _, score in pairs:
        (figures.genuine if kind == "genuine" else figures.impostor).append(score)
    return figures, pairs


def accepted(scores: List[int], threshold: int) -> int:
    return sum(1 for s in scores if s >= 1 and s >= threshold)


def rates(figures: SetFigures, threshold: int) -> Tuple[float, float]:
    """(false non-match rate, false match rate) at a threshold; 0 accepts every comparison."""
    if threshold == 0:
        return 0.0, 1.0
    fnmr = 1.0 - accepted(figures.genuine, threshold) / len(figures.genuine)
    fmr = accepted(figures.impostor, threshold) / len(figures.impostor)
    return fnmr, fmr


def equal_error_rate(figures: SetFigures) -> Optional[Tuple[float, float]]:
    """(rate, threshold) where FNMR - FMR, joined linearly between whole thresholds, first reaches 0."""
    if not figures.genuine or not figures.impostor:
        return None
    previous_fnmr, previous_fmr = rates(figures, 0)
    for threshold in range(1, HIGHEST_THRESHOLD + 1):
        fnmr, fmr = rates(figures, threshold)
        difference = fnmr - fmr
        if difference >= 0.0:
            previous_difference = previous_fnmr - previous_fmr
            f = 1.0 if difference == 0.0 else -previous_difference / (difference - previous_difference)
            return previous_fmr + f * (fmr - previous_fmr), (threshold - 1) + f
        previous_fnmr, previous_fmr = fnmr, fmr
    return None


def eer_text(figures: SetFigures) -> str:
    eer = equal_error_rate(figures)
    return "-" if eer is None else f"{100.0 * eer[0]:.1f}% at {eer[1]:.1f}"


def print_table(rows: List[SetFigures]) -> None:
    print(f"{'set':<16}{'images':>7}{'failed':>8}{'genuine':>9}{'impostor':>10}  EER at threshold")
    for r in rows:
        print(f"{r.name:<16}{r.images:>7}{r.failed_extractions:>8}{len(r.genuine):>9}{len(r.impostor):>10}  {eer_text(r)}")


def plot_det(rows: List[SetFigures], path: str) -> bool:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        print("matplotlib is not installed: no DET plot", file=sys.stderr)
        return False
    normal = NormalDist()
    low, high = 0.001, 0.6
    ticks = [0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.4]

    def deviate(rate: float) -> float:
        return normal.inv_cdf(min(max(rate, low), high))

    figure, axes = pyplot.subplots(figsize=(6, 6))
    for r in rows:
        if not r.genuine or not r.impostor:
            continue
        points = [rates(r, t) for t in range(0, HIGHEST_THRESHOLD + 1)]
        axes.plot([deviate(fmr) for _, fmr in points], [deviate(fnmr) for fnmr, _ in points],
                  label=f"{r.name} (EER {eer_text(r)})", linewidth=2.0 if r.name == "all" else 1.0)
    positions = [normal.inv_cdf(t) for t in ticks]
    labels = [f"{100 * t:g}" for t in ticks]
    axes.set_xticks(positions, labels)
    axes.set_yticks(positions, labels)
    axes.set_xlim(deviate(low), deviate(high))
    axes.set_ylim(deviate(low), deviate(high))
    axes.set_xlabel("false match rate (%)")
    axes.set_ylabel("false non-match rate (%)")
    axes.set_title("DET curves")
    axes.grid(True, linestyle=":")
    axes.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path, format="png")
    pyplot.close(figure)
    return True


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("data", nargs="+", help="folders of <finger>_<impression>.pgm images, or of sets of them")
    parser.add_argument("--det", default="det.png", help="the DET plot (PNG; needs matplotlib); '' for none")
    parser.add_argument("--scores", help="write every comparison and its score to this CSV file")
    options = parser.parse_args(argv)

    rows: List[SetFigures] = []
    all_figures = SetFigures("all")
    score_rows = []
    for name, images in find_sets(options.data):
        samples = extract_all(images)
        figures, pairs = evaluate_set(name, samples)
        rows.append(figures)
        all_figures.add(figures)
        score_rows += [(name, kind, a.path, b.path, score, int(a.result != 0 or b.result != 0))
                       for kind, a, b, score in pairs]
    if len(rows) > 1:
        rows.append(all_figures)
    print_table(rows)
    if options.scores:
        with open(options.scores, "w", newline="") as file:
            writer = csv.writer(file)
            writer.writerow(["set", "kind", "enrolled", "tested", "score", "failed_extraction"])
            writer.writerows(score_rows)
    if options.det and plot_det(rows, options.det):
        print(f"DET plot: {os.fspath(options.det)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
