"""The scripting interface of the library's test variant on simulated
sensors (include/kvoptical_sim.h), for the tests."""

from __future__ import annotations

import ctypes
import os
import time
from typing import Optional

import kvoptical
from kvoptical import _native

FOREVER = 0xFFFFFFFF
NO_REPLY = 0
NO_FRAME = 0

_u = ctypes.c_uint
_i = ctypes.c_int
_b = ctypes.c_char_p

PROTOTYPES = {
    "kvSimReset": (None, ()),
    "kvSimAddSensor": (_i, (_b,)),
    "kvSimAddDisk": (_i, (_b,)),
    "kvSimAddUnopenableDisk": (_i, ()),
    "kvSimRemoveDisk": (_i, (_i,)),
    "kvSimUseSimulatedClock": (None, (_i,)),
    "kvSimClearTimeline": (_i, (_i,)),
    "kvSimAddNoFinger": (_i, (_i, _u)),
    "kvSimAddFinger": (_i, (_i, _b, _u)),
    "kvSimAddFingerFile": (_i, (_i, _b, _u)),
    "kvSimRepeatTimeline": (_i, (_i, _i)),
    "kvSimFailWrites": (_i, (_i, _u, _u)),
    "kvSimFailReplies": (_i, (_i, _u, _i)),
    "kvSimFailFrames": (_i, (_i, _u, _i)),
    "kvSimFramesSent": (_i, (_i,)),
    "kvSimOutput": (_i, (_i, _i)),
    "kvSimReadCaptureFlags": (None, (_b,)),
    "kvSimUseCaptureFlags": (_i, (_b,)),
}


_declared = None


def library() -> ctypes.CDLL:
    global _declared
    native = _native.library()
    if _declared is not native:
        if not hasattr(native, "kvSimReset"):
            raise RuntimeError(f"{_native.library_path()} is not the library on simulated sensors (kvoptical_sim)")
        _native.declare(native, PROTOTYPES)
        _declared = native
    return native


def use_capture_flags(name: str) -> None:
    """Capture flags of this test run's own, shared only with the processes it starts."""
    if library().kvSimUseCaptureFlags(name.encode()) != 0:
        raise RuntimeError(f"cannot map the capture flags {name}")


def remove_capture_flags(name: str) -> None:
    try:
        os.unlink("/dev/shm" + name)
    except FileNotFoundError:
        pass


def reset(simulated_clock: bool = False) -> None:
    """A computer without disks; on the real clock unless asked."""
    native = library()
    native.kvSimReset()
    native.kvSimUseSimulatedClock(1 if simulated_clock else 0)
    native.kvSetLanguage(1)


def add_sensor(revision: Optional[bytes] = None) -> int:
    return library().kvSimAddSensor(revision)


def no_finger(position: int, ms: int = FOREVER) -> None:
    assert library().kvSimAddNoFinger(position, ms) == 0


def finger(position: int, image: kvoptical.FingerImage, ms: int = FOREVER) -> None:
    assert library().kvSimAddFinger(position, image.pixels, ms) == 0


def capture_flags() -> bytes:
    flags = ctypes.create_string_buffer(32)
    library().kvSimReadCaptureFlags(flags)
    return flags.raw


def busy(index: int) -> bool:
    return capture_flags()[16 + index] == 1


def wait_until_busy(index: int, seconds: float = 120.0) -> bool:
    """Waits (generously: the machine may be loaded) until a capture runs on index."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if busy(index):
            return True
        time.sleep(0.01)
    return False


def captured_finger(captured: kvoptical.FingerImage, finger_image: kvoptical.FingerImage) -> bool:
    """Whether a capture shows that finger: the simulated sensor's frame keeps
    rows 3, 7, ..., 303 of the finger's image exactly through the resampling."""
    a, b = captured.pixels, finger_image.pixels
    return all(a[r * 256 : (r + 1) * 256] == b[r * 256 : (r + 1) * 256] for r in range(3, 304, 4))
