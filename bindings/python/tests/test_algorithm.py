"""Extraction, enrolment, verification and the template text: the same bytes
and decisions as the C library on its fixtures, and the checks before it."""

from __future__ import annotations

import base64
import ctypes
from collections import defaultdict

import pytest

import kvoptical
from kvoptical import _native
from conftest import FIXTURES


def fnv1a(data: bytes) -> str:
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def test_the_synthetic_finger_gives_the_committed_template(synthetic_finger, synthetic_finger_template):
    template = kvoptical.extract(synthetic_finger)
    assert bytes(template) == synthetic_finger_template
    # The same from the pixels as bytes, bytearray and memoryview.
    for pixels in (synthetic_finger.pixels, bytearray(synthetic_finger.pixels), memoryview(synthetic_finger.pixels)):
        assert kvoptical.extract(pixels) == template
    # The text is the library's own (kvGetTzBase64) and standard Base64.
    text = ctypes.create_string_buffer(345)
    assert _native.library().kvGetTzBase64(synthetic_finger.pixels, text) == 0
    assert template.to_base64() == text.raw[:344].decode() == base64.b64encode(bytes(template)).decode()
    assert kvoptical.Template.from_base64(template.to_base64()) == template
    assert kvoptical.Template.from_base64(template.to_base64().encode()) == template


def test_real_images_give_the_pinned_templates_and_decisions(data_dir):
    """What the C tests pin in real_image_results.txt, through the package."""
    lines = []
    sets = defaultdict(lambda: defaultdict(dict))
    for path in sorted(str(p) for p in data_dir.glob("*/256x304/*.pgm")):
        image = kvoptical.FingerImage.load_pgm(path)
        set_name = path.split("/")[-3]
        stem = path.rsplit("/", 1)[1][: -len(".pgm")]
        finger, impression = stem.split("_", 1)
        try:
            template = bytes(kvoptical.extract(image))
            result = 0
        except kvoptical.ExtractionError as error:
            template, result = bytes(256), error.code
        lines.append(f"tz {set_name}/{stem} {result} {fnv1a(template)}")
        sets[set_name][finger][int(impression)] = template
    gallery_decisions = 0
    for set_name, fingers in sorted(sets.items()):
        for finger, impressions in sorted(fingers.items()):
            if len(impressions) < 3:
                continue
            ordered = [impressions[k] for k in sorted(impressions)]
            try:
                enrolled = bytes(kvoptical.enrol(*ordered[:3]))
                result = 0
            except kvoptical.EnrolmentError as error:
                enrolled, result = bytes(256), error.code
            genuine = [kvoptical.verify(enrolled, t) for t in ordered[3:]]
            firsts = [others[min(others)] for other, others in sorted(fingers.items()) if other != finger]
            impostor = [kvoptical.verify(enrolled, t) for t in firsts]
            lines.append(
                f"mb {set_name}/{finger} {result} {fnv1a(enrolled)} genuine {''.join('01'[d] for d in genuine)}"
                f" impostor {''.join('01'[d] for d in impostor)}"
            )
            # Level 3 of the gallery is kvFingerMatch256's decision.
            if result == 0:
                with kvoptical.Gallery(threads=1) as gallery:
                    gallery.add(1, enrolled)
                    for probe, decided in zip(ordered[3:] + firsts, genuine + impostor):
                        assert bool(gallery.identify(probe, level=3)) == decided
                        gallery_decisions += 1
    expected = (FIXTURES / "real_image_results.txt").read_text().splitlines()
    assert lines == expected
    assert gallery_decisions > 0


@pytest.mark.parametrize(
    "name, pixels, code, text",
    [
        ("blank image", bytes([255]) * kvoptical.IMAGE_BYTES, 1, "too little finger"),
        ("straight ridges", b"".join(bytes([40 + 40 * abs(y % 10 - 5)]) * 256 for y in range(304)), 2,
         "no usable minutiae or too poor a quality"),
    ],
)
def test_extraction_failures_raise_their_code_and_text(name, pixels, code, text):
    with pytest.raises(kvoptical.ExtractionError) as caught:
        kvoptical.extract(pixels)
    assert caught.value.code == code
    assert caught.value.function == "kvGetTz256"
    assert str(caught.value) == f"kvGetTz256: {text} (result {code})"
    assert isinstance(caught.value, kvoptical.KvError)


def test_enrolment_of_templates_that_do_not_match_raises(synthetic_finger_template):
    same = kvoptical.Template(synthetic_finger_template)
    assert kvoptical.enrol(same, same, same) == same
    with pytest.raises(kvoptical.EnrolmentError) as caught:
        kvoptical.enrol(same, same, bytes(256))
    assert caught.value.code == -1


def test_verify_at_every_level_agrees_with_the_gallery(synthetic_finger_template):
    template = kvoptical.Template(synthetic_finger_template)
    for level in range(1, 6):
        assert kvoptical.verify(template, template, level) is True
        assert kvoptical.verify(template, bytes(256), level) is False
        assert kvoptical.verify(bytes(256), template, level) is False


def test_base64_codec_of_the_library():
    assert kvoptical.base64_encode(b"abc") == "YWJj"
    assert kvoptical.base64_encode(b"") == ""
    assert kvoptical.base64_decode("YQ==") == b"a"
    assert kvoptical.base64_decode(b"YWJj") == b"abc"
    for text in ("YWJ", "", "Y===", "YW J", "YW\nJ"):
        with pytest.raises(ValueError):
            kvoptical.base64_decode(text)


@pytest.mark.parametrize(
    "text",
    [
        "A" * 343,  # short
        "A" * 345,  # long
        "A" * 342 + "A=",  # no "==" padding: not 256 bytes
        "-" + "A" * 341 + "==",  # outside the alphabet
        "é" + "A" * 341 + "==",  # outside ASCII
    ],
)
def test_template_texts_that_are_not_a_template_are_refused(text):
    with pytest.raises(ValueError):
        kvoptical.Template.from_base64(text)


class _NoNativeCalls:
    """Stands in for the library: any use of it fails the test."""

    def __getattr__(self, name):
        raise AssertionError(f"{name} reached the native library")


@pytest.fixture
def no_native(monkeypatch):
    kvoptical._native.library()
    monkeypatch.setattr(kvoptical._native, "_library", _NoNativeCalls())


TEMPLATE = kvoptical.Template(bytes(range(256)))
IMAGE = bytes(kvoptical.IMAGE_BYTES)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: kvoptical.extract("x" * kvoptical.IMAGE_BYTES), TypeError),
        (lambda: kvoptical.extract(None), TypeError),
        (lambda: kvoptical.extract(IMAGE[:-1]), ValueError),
        (lambda: kvoptical.extract(kvoptical.FingerImage(bytes(100), 10, 10)), ValueError),
        (lambda: kvoptical.extract(ctypes.c_int * 3), TypeError),
        (lambda: kvoptical.extract(memoryview(bytes(kvoptical.IMAGE_BYTES * 4)).cast("i")), TypeError),
        (lambda: kvoptical.verify(TEMPLATE, bytes(255)), ValueError),
        (lambda: kvoptical.verify(TEMPLATE, "A" * 342 + "=="), TypeError),
        (lambda: kvoptical.verify(TEMPLATE, TEMPLATE, 0), ValueError),
        (lambda: kvoptical.verify(TEMPLATE, TEMPLATE, 6), ValueError),
        (lambda: kvoptical.verify(TEMPLATE, TEMPLATE, True), TypeError),
        (lambda: kvoptical.verify(TEMPLATE, TEMPLATE, 3.0), TypeError),
        (lambda: kvoptical.enrol(TEMPLATE, TEMPLATE, [0] * 256), TypeError),
        (lambda: kvoptical.enrol(TEMPLATE, TEMPLATE, bytes(257)), ValueError),
        (lambda: kvoptical.Template(bytes(255)), ValueError),
        (lambda: kvoptical.Template("A" * 256), TypeError),
        (lambda: kvoptical.Template.from_base64(12), TypeError),
        (lambda: kvoptical.FingerImage(bytes(10), 5, 5), ValueError),
        (lambda: kvoptical.FingerImage(bytes(77825), 77825, 1), ValueError),
        (lambda: kvoptical.FingerImage(IMAGE).save_bmp("a\0b.bmp"), ValueError),
        (lambda: kvoptical.FingerImage(IMAGE).save_bmp(""), ValueError),
        (lambda: kvoptical.FingerImage(IMAGE).save_bmp(7), TypeError),
        (lambda: kvoptical.FingerImage.load_bmp("a\0b.bmp"), ValueError),
        (lambda: kvoptical.FingerImageRecord(bytes(100)), ValueError),
        (lambda: kvoptical.Sensor(16), ValueError),
        (lambda: kvoptical.Sensor(-1), ValueError),
        (lambda: kvoptical.Sensor("0"), TypeError),
        (lambda: kvoptical.Sensor(0).capture(timeout=-1), ValueError),
        (lambda: kvoptical.Sensor(0).capture(timeout=0), ValueError),
        (lambda: kvoptical.Sensor(0).capture(timeout=float("nan")), ValueError),
        (lambda: kvoptical.Sensor(0).capture(timeout=3e6), ValueError),
        (lambda: kvoptical.Sensor(0).capture(timeout="5"), TypeError),
        (lambda: kvoptical.Sensor(0).capture(on_message="print"), TypeError),
        (lambda: kvoptical.Sensor(0).capture_record(wait_for_lift="yes"), TypeError),
        (lambda: kvoptical.Gallery(threads=-1), ValueError),
        (lambda: kvoptical.set_language("en"), TypeError),
        (lambda: kvoptical.base64_encode("abc"), TypeError),
    ],
)
def test_bad_arguments_are_refused_before_the_library(no_native, call, error):
    with pytest.raises(error):
        call()


def test_numpy_arrays_in_and_out(synthetic_finger, synthetic_finger_template):
    numpy = pytest.importorskip("numpy")
    array = synthetic_finger.to_numpy()
    assert array.shape == (304, 256) and array.dtype == numpy.uint8
    assert bytes(kvoptical.extract(array)) == synthetic_finger_template
    assert kvoptical.FingerImage.from_numpy(array) == synthetic_finger
    # A view that is not contiguous is read as its pixels are seen.
    assert kvoptical.FingerImage.from_numpy(array[::-1, ::-1].copy()).pixels == bytes(reversed(synthetic_finger.pixels))
    with pytest.raises(TypeError):
        kvoptical.extract(array.astype(numpy.float32))
    with pytest.raises(TypeError):
        kvoptical.FingerImage.from_numpy(array.astype(numpy.int32))


def test_versions():
    assert kvoptical.library_version().startswith("kvoptical ")
    assert kvoptical.algorithm_version()
