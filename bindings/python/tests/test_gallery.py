"""The gallery over templates of synthetic fingers (kvfp synth)."""

from __future__ import annotations

import subprocess

import pytest

import kvoptical


@pytest.fixture(scope="module")
def fingers(kvfp, tmp_path_factory):
    """Templates of 5 synthetic fingers x 3 impressions, by finger; failed extractions left out."""
    folder = tmp_path_factory.mktemp("synthetic")
    subprocess.run([str(kvfp), "synth", "--fingers", "5", "--impressions", "3", "--seed", "7", "--out", str(folder)],
                   check=True, stdout=subprocess.DEVNULL)
    templates = {}
    for path in sorted(folder.glob("*.pgm")):
        finger = int(path.stem.split("_")[0])
        try:
            templates.setdefault(finger, []).append(kvoptical.extract(kvoptical.FingerImage.load_pgm(path)))
        except kvoptical.ExtractionError:
            pass
    assert sum(len(t) >= 2 for t in templates.values()) >= 3
    return templates


def test_identify_ranks_the_scores_and_keeps_what_verify_accepts(fingers):
    enrolled = {10 * finger: impressions[0] for finger, impressions in fingers.items()}
    probes = [t for impressions in fingers.values() for t in impressions]
    with kvoptical.Gallery(threads=2) as gallery:
        for id, template in enrolled.items():
            gallery.add(id, template)
        assert len(gallery) == len(enrolled)
        accepted_somewhere = 0
        for probe in probes:
            everyone = gallery.identify(probe, level=0)
            assert sorted(id for id, _ in everyone) == sorted(enrolled)
            assert everyone == sorted(everyone, key=lambda pair: (-pair[1], pair[0]))
            assert gallery.identify(probe, level=0, max_candidates=1) == everyone[:1]
            assert gallery.identify(probe, level=0, max_candidates=0) == []
            for level in range(1, 6):
                found = gallery.identify(probe, level=level)
                assert found == [pair for pair in everyone if pair[0] in {id for id, _ in found}]
                assert {id for id, _ in found} == {
                    id for id, template in enrolled.items() if kvoptical.verify(template, probe, level)
                }, level
                accepted_somewhere += len(found)
        assert accepted_somewhere > 0


def test_add_remove_and_refusals(fingers):
    first, second = fingers[min(fingers)][0], fingers[max(fingers)][0]
    with kvoptical.Gallery(threads=1) as gallery:
        gallery.add(1, first)
        gallery.add(2, second.to_base64())  # the text form
        gallery.add(2**32 - 1, bytes(second))
        assert len(gallery) == 3
        assert [id for id, _ in gallery.identify(second, level=0)][:2] == [2, 2**32 - 1]
        for id, template, function in [(1, second, "kvGalleryAdd"), (3, bytes(256), "kvGalleryAdd"),
                                       (1, second.to_base64(), "kvGalleryAddBase64")]:
            with pytest.raises(kvoptical.GalleryError) as caught:
                gallery.add(id, template)
            assert (caught.value.code, caught.value.function) == (-1, function)
        with pytest.raises(ValueError):
            gallery.add(4, "A" * 343)
        with pytest.raises(ValueError):
            gallery.add(-1, first)
        with pytest.raises(ValueError):
            gallery.add(2**32, first)
        gallery.remove(2)
        with pytest.raises(kvoptical.GalleryError) as caught:
            gallery.remove(2)
        assert caught.value.code == -1
        assert 2 not in [id for id, _ in gallery.identify(second, level=0)]
        assert len(gallery) == 2
        with pytest.raises(ValueError):
            gallery.identify(first, level=6)
        with pytest.raises(ValueError):
            gallery.identify(first, max_candidates=-1)
    assert gallery.closed
    for call in (lambda: len(gallery), lambda: gallery.add(5, first), lambda: gallery.identify(first)):
        with pytest.raises(ValueError, match="closed"):
            call()
    gallery.close()  # again: nothing happens
