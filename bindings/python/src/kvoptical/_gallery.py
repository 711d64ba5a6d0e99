"""The gallery: enrolled templates held in memory by the native library and
searched for a probe on several threads."""

from __future__ import annotations

import ctypes
import threading
from typing import Any, List, Optional, Tuple, Union

from . import _checks, _native
from ._algorithm import HIGHEST_LEVEL, Template, template_bytes, template_text
from .errors import GalleryError


# Candidate lists up to this long are allocated as asked, without counting
# the enrolled templates first.
_SMALL_ROOM = 256


class Gallery:
    """Enrolled templates under ids (0 to 2**32 - 1), searched for a probe's
    feature template with exactly the scores kvFingerMatch256 decides on.

    Use it as a context manager, or call close(): the native gallery and its
    threads are freed then (or when the object is collected). Searches may
    run on several threads at once; close() waits for the calls under way.
    """

    def __init__(self, threads: int = 0) -> None:
        """``threads`` searching threads, the caller's own among them; 0 for
        one per processor core."""
        threads = _checks.integer(threads, "threads", 0, 1024)
        self._native = _native.library()
        handle = self._native.kvGalleryCreate(threads)
        if not handle:
            raise GalleryError(0, "kvGalleryCreate", "the gallery or its threads cannot be had")
        self._handle: Optional[int] = handle
        self._calls = 0
        self._idle = threading.Condition(threading.Lock())

    # The native gallery must not be destroyed while another call on it
    # runs: every call is counted, and close() waits until none is left.
    def _enter(self) -> int:
        with self._idle:
            if self._handle is None:
                raise ValueError("the gallery is closed")
            self._calls += 1
            return self._handle

    def _leave(self) -> None:
        with self._idle:
            self._calls -= 1
            if self._calls == 0:
                self._idle.notify_all()

    def close(self) -> None:
        """Frees the native gallery (kvGalleryDestroy) once no call on it runs."""
        with self._idle:
            while self._calls > 0:
                self._idle.wait()
            handle, self._handle = self._handle, None
        if handle is not None:
            self._native.kvGalleryDestroy(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "Gallery":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        # Only when the object was fully made; no other call can run now.
        handle = getattr(self, "_handle", None)
        if handle is not None:
            self._handle = None
            self._native.kvGalleryDestroy(handle)

    def __len__(self) -> int:
        handle = self._enter()
        try:
            return self._native.kvGalleryCount(handle)
        finally:
            self._leave()

    def __repr__(self) -> str:
        return "Gallery(closed)" if self.closed else f"Gallery({len(self)} templates)"

    def add(self, id: int, template: Union[Template, bytes, str]) -> None:
        """Adds an enrolled template under id: a Template, its 256 bytes, or
        its 344-character Base64 text. GalleryError when the id is present
        already or the matcher would not read the template."""
        id = _checks.integer(id, "id", 0, _checks.UINT32_MAX)
        if isinstance(template, str):
            text = template_text(template)
            handle = self._enter()
            try:
                result = self._native.kvGalleryAddBase64(handle, id, text)
            finally:
                self._leave()
            if result != 0:
                raise GalleryError(
                    result, "kvGalleryAddBase64",
                    f"id {id} is present already, or the text is not that of a template the matcher reads",
                )
            return
        data = template_bytes(template)
        handle = self._enter()
        try:
            result = self._native.kvGalleryAdd(handle, id, data)
        finally:
            self._leave()
        if result != 0:
            raise GalleryError(
                result, "kvGalleryAdd", f"id {id} is present already, or the matcher would not read the template"
            )

    def remove(self, id: int) -> None:
        """Removes the template of id; GalleryError when it is absent."""
        id = _checks.integer(id, "id", 0, _checks.UINT32_MAX)
        handle = self._enter()
        try:
            result = self._native.kvGalleryRemove(handle, id)
        finally:
            self._leave()
        if result != 0:
            raise GalleryError(result, "kvGalleryRemove", f"id {id} is absent")

    def identify(self, probe: Union[Template, bytes], level: int = 3,
                 max_candidates: Optional[int] = None) -> List[Tuple[int, int]]:
        """The enrolled templates that match the probe, as (id, score) pairs,
        best score first (equal scores by ascending id), at most
        ``max_candidates`` of them (None: all). Security level 1 to 5 keeps
        the scores kvFingerMatch256 would accept at that level (3 is its own);
        level 0 keeps every enrolled template, whatever its score."""
        data = template_bytes(probe, "probe")
        level = _checks.integer(level, "level", 0, HIGHEST_LEVEL)
        if max_candidates is not None:
            max_candidates = _checks.integer(max_candidates, "max_candidates", 0, _checks.INT32_MAX)
        handle = self._enter()
        try:
            if max_candidates is not None and max_candidates <= _SMALL_ROOM:
                room = max_candidates
            else:  # room for every enrolled template at most
                count = max(self._native.kvGalleryCount(handle), 0)
                room = count if max_candidates is None else min(max_candidates, count)
            ids = (ctypes.c_uint * max(room, 1))()
            scores = (ctypes.c_int * max(room, 1))()
            found = self._native.kvGalleryIdentify(handle, data, level, room, ids, scores)
        finally:
            self._leave()
        if found < 0:
            raise GalleryError(found, "kvGalleryIdentify", "working memory cannot be had")
        return [(ids[k], scores[k]) for k in range(found)]
