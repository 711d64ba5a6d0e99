"""The fingerprint algorithm: feature extraction, enrolment, verification,
and the Base64 text of templates. Everything runs in the native library."""

from __future__ import annotations

import ctypes
from typing import Any, Union

from . import _checks, _native
from ._images import HEIGHT, IMAGE_BYTES, WIDTH, FingerImage
from .errors import EnrolmentError, GalleryError, extraction_error

TEMPLATE_BYTES = 256
TEMPLATE_TEXT_CHARS = 344
HIGHEST_LEVEL = 5


class Template:
    """A feature template (from one image) or an enrolment template (from
    three): 256 bytes, ``bytes(template)``; its text form is 344 characters
    of Base64."""

    __slots__ = ("_bytes",)

    SIZE = TEMPLATE_BYTES

    def __init__(self, data: Any) -> None:
        self._bytes = _checks.byte_buffer(data, TEMPLATE_BYTES, "template")

    def __bytes__(self) -> bytes:
        return self._bytes

    def __len__(self) -> int:
        return TEMPLATE_BYTES

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Template):
            return NotImplemented
        return self._bytes == other._bytes

    def __hash__(self) -> int:
        return hash(self._bytes)

    def __repr__(self) -> str:
        return f"Template({self._bytes[:8].hex()}...)"

    def to_base64(self) -> str:
        """The 344-character Base64 text."""
        return base64_encode(self._bytes)

    @classmethod
    def from_base64(cls, text: Union[str, bytes]) -> "Template":
        """The template of a 344-character Base64 text."""
        raw = template_text(text)
        data = ctypes.create_string_buffer(TEMPLATE_BYTES + 2)
        written = _native.library().kvBase64Decode(raw, TEMPLATE_TEXT_CHARS, data)
        if written != TEMPLATE_BYTES:
            raise ValueError("the text is not the Base64 of a 256-byte template")
        return cls(data.raw[:TEMPLATE_BYTES])


TemplateLike = Union[Template, bytes, bytearray, memoryview]


def template_bytes(value: Any, what: str = "template") -> bytes:
    if isinstance(value, Template):
        return value._bytes
    return _checks.byte_buffer(value, TEMPLATE_BYTES, what)


def template_text(text: Any) -> bytes:
    """The 344 ASCII bytes of a template's text."""
    if isinstance(text, str):
        try:
            raw = text.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("template text: not Base64 (characters outside ASCII)") from None
    elif isinstance(text, (bytes, bytearray)):
        raw = bytes(text)
    else:
        raise TypeError(f"template text: expected str, not {type(text).__name__}")
    if len(raw) != TEMPLATE_TEXT_CHARS:
        raise ValueError(f"template text: expected {TEMPLATE_TEXT_CHARS} characters, got {len(raw)}")
    return raw


def image_bytes(pixels: Any) -> bytes:
    if isinstance(pixels, FingerImage):
        if (pixels.width, pixels.height) != (WIDTH, HEIGHT):
            raise ValueError(f"expected a {WIDTH} x {HEIGHT} image, not {pixels.width} x {pixels.height}")
        return pixels.pixels
    return _checks.byte_buffer(pixels, IMAGE_BYTES, "image")


def extract(pixels: Any) -> Template:
    """The feature template of a 256 x 304 image (a FingerImage, 77 824 bytes
    or a numpy array of uint8) with kvGetTz256. Raises ExtractionError with
    code 1 (too little finger) or 2 (no usable minutiae or too poor a quality)."""
    image = image_bytes(pixels)
    out = ctypes.create_string_buffer(TEMPLATE_BYTES)
    result = _native.library().kvGetTz256(image, out)
    if result != 0:
        raise extraction_error(result)
    return Template(out.raw)


def enrol(first: TemplateLike, second: TemplateLike, third: TemplateLike) -> Template:
    """The enrolment template of three feature templates of one finger
    (kvGetMB256): the first with the second, then that with the third; each
    step needs the two to match, else EnrolmentError."""
    a = template_bytes(first, "first")
    b = template_bytes(second, "second")
    c = template_bytes(third, "third")
    out = ctypes.create_string_buffer(TEMPLATE_BYTES)
    result = _native.library().kvGetMB256(a, b, c, out)
    if result != 0:
        raise EnrolmentError(
            result, "kvGetMB256", "the templates could not be combined: each step needs the two to match"
        )
    return Template(out.raw)


def verify(enrolled: TemplateLike, probe: TemplateLike, level: int = 3) -> bool:
    """Whether the probe comes from the finger of the enrolled template, at
    security level 1 (loosest) to 5 (strictest). Level 3 is kvFingerMatch256's
    decision; the other levels are the gallery's, on the same scores (a
    one-template gallery per call, several times slower than level 3)."""
    a = template_bytes(enrolled, "enrolled")
    b = template_bytes(probe, "probe")
    level = _checks.integer(level, "level", 1, HIGHEST_LEVEL)
    native = _native.library()
    if level == 3:
        return native.kvFingerMatch256(a, b, 3) == 0
    gallery = native.kvGalleryCreate(1)
    if not gallery:
        raise GalleryError(-1, "kvGalleryCreate", "the gallery cannot be had")
    try:
        if native.kvGalleryAdd(gallery, 0, a) != 0:
            return False  # a template the matcher does not read matches nothing
        ids, scores = ctypes.c_uint(0), ctypes.c_int(0)
        found = native.kvGalleryIdentify(gallery, b, level, 1, ctypes.byref(ids), ctypes.byref(scores))
        if found < 0:
            raise GalleryError(found, "kvGalleryIdentify", "working memory cannot be had")
        return found == 1
    finally:
        native.kvGalleryDestroy(gallery)


def base64_encode(data: Any) -> str:
    """Base64 (RFC 4648, no line breaks) of bytes, by the library's codec."""
    raw = _checks.any_bytes(data, "data")
    if len(raw) > 3 * ((_checks.UINT32_MAX - 2) // 4):
        raise ValueError("data: too long")
    length = (len(raw) + 2) // 3 * 4
    if length == 0:
        return ""
    out = ctypes.create_string_buffer(length)
    written = _native.library().kvBase64Encode(raw, len(raw), out, length)
    return out.raw[:written].decode("ascii")


def base64_decode(text: Union[str, bytes]) -> bytes:
    """The bytes of a Base64 text (a nonzero multiple of 4 characters), by
    the library's codec; ValueError when the text is not Base64."""
    if isinstance(text, str):
        try:
            raw = text.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("not Base64: characters outside ASCII") from None
    elif isinstance(text, (bytes, bytearray)):
        raw = bytes(text)
    else:
        raise TypeError(f"expected str, not {type(text).__name__}")
    if not raw or len(raw) % 4 != 0 or len(raw) > _checks.UINT32_MAX:
        raise ValueError("not Base64: the length is not a nonzero multiple of 4")
    out = ctypes.create_string_buffer(len(raw) // 4 * 3)
    written = _native.library().kvBase64Decode(raw, len(raw), out)
    if written == 0:
        raise ValueError("not Base64")
    return out.raw[:written]


def library_version() -> str:
    """The library's version text (kvGetDllVersion)."""
    out = ctypes.create_string_buffer(64)
    _native.library().kvGetDllVersion(out)
    return out.raw[:41].split(b"\0", 1)[0].decode("ascii", "replace")


def algorithm_version() -> str:
    """The algorithm's version text (kvGetAlgVersion)."""
    out = ctypes.create_string_buffer(100)
    _native.library().kvGetAlgVersion(out)
    return out.raw.split(b"\0", 1)[0].decode("ascii", "replace")


def set_language(language: int) -> None:
    """The language of the lift prompt: 1 (the initial setting) Chinese,
    any other value English (kvSetLanguage)."""
    language = _checks.integer(language, "language", -(2**31), 2**31 - 1)
    _native.library().kvSetLanguage(language)


def set_image_window(window: Any) -> None:
    """The window (a Windows HWND as an int) captures draw into; None for none (kvSetImageWnd)."""
    if window is not None and (isinstance(window, bool) or not isinstance(window, int)):
        raise TypeError(f"window: expected a window handle (int) or None, not {type(window).__name__}")
    _native.library().kvSetImageWnd(window)
