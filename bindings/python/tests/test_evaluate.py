"""samples/python/evaluate.py against kvfp eval on two small synthetic sets
laid out like the data folder: the same comparisons, scores and EER."""

from __future__ import annotations

import csv
import os
import re
import subprocess
import sys
from pathlib import Path


from conftest import ROOT, SOURCE

SAMPLE = ROOT / "samples" / "python" / "evaluate.py"


def eer_rows(report: str) -> dict:
    """{set: "x.x% at t"} from the matching table of either program."""
    rows = {}
    lines = report.splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith("set") and "EER at threshold" in line)
    for line in lines[start + 1 :]:
        eer = re.search(r"\s(-|\d+\.\d% at \d+\.\d)\s*$", line)
        if eer is None:
            break
        rows[line.split()[0]] = eer[1]
    return rows


def comparisons(path: Path) -> list:
    with open(path, newline="") as file:
        return sorted(
            (row["set"], row["kind"], Path(row["enrolled"]).name, Path(row["tested"]).name, int(row["score"]),
             row["failed_extraction"])
            for row in csv.DictReader(file)
        )


def test_the_equal_error_rate_is_kvfps(kvfp, tmp_path):
    data = tmp_path / "data"
    folders = []
    for name, seed in (("synth-a", "1"), ("synth-b", "5")):  # EERs of 6.2 % and 4.0 %; a failed extraction
        folder = data / name / "256x304"
        subprocess.run([str(kvfp), "synth", "--fingers", "8", "--impressions", "4", "--seed", seed, "--out",
                        str(folder)], check=True, stdout=subprocess.DEVNULL)
        folders.append(str(folder))
    expected = subprocess.run([str(kvfp), "eval", *folders, "--scores", str(tmp_path / "kvfp.csv")],
                              check=True, capture_output=True, text=True).stdout

    environment = dict(os.environ, PYTHONPATH=str(SOURCE))
    det = tmp_path / "det.png"
    run = subprocess.run([sys.executable, str(SAMPLE), str(data), "--det", str(det), "--scores",
                          str(tmp_path / "sample.csv")], env=environment, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr

    assert eer_rows(run.stdout) == eer_rows(expected)
    assert set(eer_rows(expected)) == {"synth-a", "synth-b", "all"}
    assert not all(eer.startswith("0.0%") for eer in eer_rows(expected).values())
    assert comparisons(tmp_path / "sample.csv") == comparisons(tmp_path / "kvfp.csv")
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert "no DET plot" in run.stderr
    else:
        assert det.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_folder_without_images_is_refused(tmp_path):
    environment = dict(os.environ, PYTHONPATH=str(SOURCE))
    run = subprocess.run([sys.executable, str(SAMPLE), str(tmp_path), "--det", ""], env=environment,
                         capture_output=True, text=True)
    assert run.returncode != 0 and "no images named" in run.stderr
