"""Checks of the arguments, done before anything reaches the native library
(which checks neither pointers nor sizes)."""

from __future__ import annotations

import os
import sys
from typing import Any

INT32_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1


def any_bytes(value: Any, what: str) -> bytes:
    """The bytes of a bytes-like object: bytes, bytearray, memoryview, a
    numpy array of uint8 and anything else with 8-bit items."""
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        raise TypeError(f"{what}: expected bytes, not str")
    try:
        view = memoryview(value)
    except TypeError:
        raise TypeError(f"{what}: expected a bytes-like object, not {type(value).__name__}") from None
    with view:
        if view.format not in ("B", "b", "c") or view.itemsize != 1:
            raise TypeError(f"{what}: expected bytes (8-bit items), not items of format {view.format!r}")
        return view.tobytes()


def byte_buffer(value: Any, size: int, what: str) -> bytes:
    """The bytes of a bytes-like object of exactly ``size`` bytes."""
    data = any_bytes(value, what)
    if len(data) != size:
        raise ValueError(f"{what}: expected {size} bytes, got {len(data)}")
    return data


def integer(value: Any, what: str, low: int, high: int) -> int:
    """An int (not a bool) within low..high."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what}: expected an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what}: {value} is outside {low}..{high}")
    return int(value)


def flag(value: Any, what: str) -> int:
    if not isinstance(value, (bool, int)):
        raise TypeError(f"{what}: expected a bool, not {type(value).__name__}")
    return 1 if value else 0


def time_limit_ms(timeout: Any) -> int:
    """The time limit of a capture in milliseconds: None waits without limit
    (0 for the library); a positive number of seconds is rounded up, so that
    no limit is ever taken for "no limit"."""
    if timeout is None:
        return 0
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout: expected seconds as a number or None, not {type(timeout).__name__}")
    if not timeout > 0:  # also NaN
        raise ValueError(f"timeout: expected a positive number of seconds or None, not {timeout}")
    milliseconds = -(-timeout * 1000 // 1)  # ceiling
    if milliseconds > INT32_MAX:
        raise ValueError(f"timeout: {timeout} s is longer than the library can wait")
    return int(milliseconds)


def path_bytes(path: Any) -> bytes:
    """A file path as the library's narrow-character file functions take it:
    the file system's encoding, on Windows the ANSI code page."""
    if isinstance(path, bytes):
        encoded = path
    else:
        try:
            text = os.fspath(path)
        except TypeError:
            raise TypeError(f"path: expected str, bytes or os.PathLike, not {type(path).__name__}") from None
        if isinstance(text, bytes):
            encoded = text
        elif sys.platform == "win32":
            try:
                encoded = text.encode("mbcs", "strict")
            except UnicodeEncodeError:
                raise ValueError(f"path: {text!r} cannot be written in this system's ANSI code page") from None
        else:
            encoded = os.fsencode(text)
    if not encoded:
        raise ValueError("path: empty")
    if b"\0" in encoded:
        raise ValueError("path: contains a zero byte")
    return encoded
