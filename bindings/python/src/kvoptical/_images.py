"""Fingerprint images, BMP files and finger image records."""

from __future__ import annotations

import ctypes
import os
from typing import TYPE_CHECKING, Any, Union

from . import _checks, _native
from .errors import ImageFileError

if TYPE_CHECKING:  # pragma: no cover
    import numpy

StrPath = Union[str, bytes, "os.PathLike[str]"]

WIDTH = 256
HEIGHT = 304
IMAGE_BYTES = WIDTH * HEIGHT  # 77824
RECORD_BYTES = 77878
RECORD_HEADER_BYTES = 46
RECORD_MAC_BYTES = 8


class FingerImage:
    """An 8-bit grey image, rows from the top, 0 black to 255 white.

    The sensor's images, and those the feature extraction takes, are 256 x 304
    pixels (500 dpi); BMP files and finger image records may hold other sizes
    of up to 77 824 pixels.
    """

    __slots__ = ("_pixels", "_width", "_height")

    def __init__(self, pixels: Any, width: int = WIDTH, height: int = HEIGHT) -> None:
        width = _checks.integer(width, "width", 1, IMAGE_BYTES)
        height = _checks.integer(height, "height", 1, IMAGE_BYTES)
        if width * height > IMAGE_BYTES:
            raise ValueError(f"an image of {width} x {height} pixels is larger than {IMAGE_BYTES} pixels")
        self._pixels = _checks.byte_buffer(pixels, width * height, "pixels")
        self._width = width
        self._height = height

    @property
    def pixels(self) -> bytes:
        """width x height bytes, row after row from the top."""
        return self._pixels

    @property
    def width(self) -> int:
        return self._width

    @property
    def height(self) -> int:
        return self._height

    def __bytes__(self) -> bytes:
        return self._pixels

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, FingerImage):
            return NotImplemented
        return (self._width, self._height, self._pixels) == (other._width, other._height, other._pixels)

    def __hash__(self) -> int:
        return hash((self._width, self._height, self._pixels))

    def __repr__(self) -> str:
        return f"FingerImage({self._width} x {self._height})"

    def to_numpy(self) -> "numpy.ndarray":
        """The pixels as a new (height, width) array of uint8; needs numpy."""
        import numpy

        return numpy.frombuffer(self._pixels, dtype=numpy.uint8).reshape(self._height, self._width).copy()

    @classmethod
    def from_numpy(cls, array: Any) -> "FingerImage":
        """An image from a two-dimensional array of uint8, (height, width)."""
        shape = getattr(array, "shape", None)
        if shape is None or len(shape) != 2:
            raise ValueError("expected a two-dimensional array (height, width)")
        dtype = getattr(array, "dtype", None)
        if dtype is None or str(dtype) != "uint8":
            raise TypeError(f"expected an array of uint8, not {dtype}")
        height, width = int(shape[0]), int(shape[1])
        return cls(array.tobytes(order="C"), width, height)

    def save_bmp(self, path: StrPath) -> None:
        """Writes the image as an 8-bit grey BMP file (kvSaveBMP)."""
        encoded = _checks.path_bytes(path)
        result = _native.library().kvSaveBMP(encoded, self._pixels, self._width, self._height)
        if result != 0:
            raise ImageFileError(result, "kvSaveBMP", "the file cannot be created")

    @classmethod
    def load_bmp(cls, path: StrPath) -> "FingerImage":
        """Reads a BMP file written by save_bmp or kvSaveBMP (kvReadBMP)."""
        encoded = _checks.path_bytes(path)
        buffer = ctypes.create_string_buffer(IMAGE_BYTES)
        width, height = ctypes.c_int(0), ctypes.c_int(0)
        result = _native.library().kvReadBMP(encoded, buffer, ctypes.byref(width), ctypes.byref(height))
        if result != 0:
            raise ImageFileError(
                result, "kvReadBMP", "the file cannot be opened or its pixels would not fit 77 824 bytes"
            )
        if width.value <= 0 or height.value <= 0:
            raise ValueError(f"{os.fsdecode(encoded)}: a BMP file of {width.value} x {height.value} pixels holds no image")
        return cls(buffer.raw[: width.value * height.value], width.value, height.value)

    @classmethod
    def load_pgm(cls, path: StrPath) -> "FingerImage":
        """Reads a binary PGM file (P5, 8 bits), as kvfp and the data sets keep images."""
        with open(path, "rb") as file:
            data = file.read()
        fields = []
        position = 2
        if data[:2] != b"P5":
            raise ValueError(f"{os.fsdecode(path)}: not a binary PGM file")
        while len(fields) < 3:
            while position < len(data) and data[position : position + 1] in b" \t\r\n":
                position += 1
            if data[position : position + 1] == b"#":
                while position < len(data) and data[position] != 0x0A:
                    position += 1
                continue
            start = position
            while position < len(data) and 0x30 <= data[position] <= 0x39:
                position += 1
            if start == position:
                raise ValueError(f"{os.fsdecode(path)}: a PGM header without width, height and maximum")
            fields.append(int(data[start:position]))
        width, height, maximum = fields
        if maximum != 255:
            raise ValueError(f"{os.fsdecode(path)}: only 8-bit PGM files are read (maximum 255, not {maximum})")
        position += 1  # the one white-space character after the header
        pixels = data[position : position + width * height]
        if len(pixels) != width * height:
            raise ValueError(f"{os.fsdecode(path)}: the file ends before its {width} x {height} pixels")
        return cls(pixels, width, height)

    def save_pgm(self, path: StrPath) -> None:
        """Writes the image as a binary PGM file (P5)."""
        with open(path, "wb") as file:
            file.write(b"P5\n%d %d\n255\n" % (self._width, self._height))
            file.write(self._pixels)


class FingerImageRecord:
    """A finger image record: the 46-byte header (ISO/IEC 19794-4 layout),
    the image, and the 8-byte authentication code the library adds."""

    __slots__ = ("_data",)

    SIZE = RECORD_BYTES

    def __init__(self, data: Any) -> None:
        self._data = _checks.byte_buffer(data, RECORD_BYTES, "record")

    def __bytes__(self) -> bytes:
        return self._data

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, FingerImageRecord):
            return NotImplemented
        return self._data == other._data

    def __hash__(self) -> int:
        return hash(self._data)

    def __repr__(self) -> str:
        return f"FingerImageRecord({self._data[:3]!r}, mac={self.mac.hex()})"

    @property
    def header(self) -> bytes:
        return self._data[:RECORD_HEADER_BYTES]

    @property
    def mac(self) -> bytes:
        """The 8-byte authentication code behind the record."""
        return self._data[RECORD_BYTES - RECORD_MAC_BYTES :]

    @property
    def image(self) -> FingerImage:
        """The image, with the width and height of the record's header."""
        if self._data[:3] != b"FIR":
            raise ValueError("the record does not start with 'FIR'")
        width = self._data[41] * 256 + self._data[42]
        height = self._data[43] * 256 + self._data[44]
        start = RECORD_HEADER_BYTES
        return FingerImage(self._data[start : start + width * height], width, height)

    def save_bmp(self, path: StrPath) -> None:
        """Writes the record's image as a BMP file (kvISOImageToFile); the
        authentication code is not checked."""
        encoded = _checks.path_bytes(path)
        result = _native.library().kvISOImageToFile(encoded, self._data)
        if result == -2:
            raise ImageFileError(result, "kvISOImageToFile", 'the record does not start with "FIR"')
        if result != 0:
            raise ImageFileError(
                result, "kvISOImageToFile", "the file cannot be created, or the header's size exceeds 77 824 pixels"
            )
