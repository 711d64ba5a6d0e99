"""The sensors: listing, identity, capture and cancel.

A capture waits in a worker thread while the calling thread waits
interruptibly: Ctrl+C (KeyboardInterrupt) there cancels the capture with
kvCancelGetImage, and is raised again once the sensor is free.
"""

from __future__ import annotations

import ctypes
import threading
import time
from typing import Callable, List, Optional

from . import _checks, _native
from ._images import IMAGE_BYTES, RECORD_BYTES, FingerImage, FingerImageRecord
from .errors import capture_error, count_error, info_error

MAX_SENSORS = 16

MessageHandler = Callable[[str], object]

# How often the waiting thread looks at the capture, and asks again for a
# cancel that has not ended it yet (one asked for before the capture had
# started finds nothing to cancel).
_POLL_SECONDS = 0.05
_CANCEL_AGAIN_SECONDS = 0.5


class _Capture:
    """One capture's message handler and what it raised."""

    def __init__(self, on_message: MessageHandler) -> None:
        self.on_message = on_message
        self.error: Optional[BaseException] = None

    def deliver(self, raw: Optional[bytes]) -> None:
        if self.error is not None:
            return
        try:
            self.on_message((raw or b"").decode("gbk", "replace"))
        except BaseException as error:  # noqa: B902 - handed to the capturing thread
            self.error = error


# The library has one message callback for the whole process: this function,
# kept alive for as long as the module is, hands each message to the
# capture that most recently asked for messages and is still running.
_handlers_lock = threading.Lock()
_handlers: List[_Capture] = []


def _dispatch(raw: Optional[bytes]) -> None:
    with _handlers_lock:
        target = _handlers[-1] if _handlers else None
    if target is not None:
        target.deliver(raw)


_message_callback = _native.MessageCallback(_dispatch)
_no_callback = _native.MessageCallback()


def _push_handler(capture: _Capture) -> None:
    with _handlers_lock:
        _handlers.append(capture)
        # Set again for every capture: one forwarded to the capture service clears it.
        _native.library().kvSetDisplayFunc(_message_callback)


def _pop_handler(capture: _Capture) -> None:
    with _handlers_lock:
        _handlers.remove(capture)
        if not _handlers:
            _native.library().kvSetDisplayFunc(_no_callback)


def _run_capture(index: int, function_name: str, size: int, limit_ms: int, lift: int,
                 on_message: Optional[MessageHandler]) -> bytes:
    native = _native.library()
    function = getattr(native, function_name)
    buffer = ctypes.create_string_buffer(size)
    outcome: List[int] = []
    begin = threading.Event()  # set only where a Ctrl+C is caught: the capture begins after it
    never_begin = [False]
    done = threading.Event()

    def work() -> None:
        try:
            begin.wait()
            if not never_begin[0]:
                outcome.append(function(index, buffer, limit_ms, lift))
        finally:
            done.set()

    capture = _Capture(on_message) if on_message is not None else None
    if capture is not None:
        _push_handler(capture)
    interrupt: Optional[BaseException] = None
    try:
        worker = threading.Thread(target=work, name=f"kvoptical capture on sensor {index}", daemon=True)
        worker.start()
        last_cancel: Optional[float] = None
        while not done.is_set():
            try:
                begin.set()
                if interrupt is not None or (capture is not None and capture.error is not None):
                    never_begin[0] = True
                    if last_cancel is None or time.monotonic() - last_cancel >= _CANCEL_AGAIN_SECONDS:
                        last_cancel = time.monotonic()
                        native.kvCancelGetImage(index)
                done.wait(_POLL_SECONDS)
            except KeyboardInterrupt as error:
                # Cancel, and wait until the sensor is free before raising it.
                if interrupt is None:
                    interrupt = error
    finally:
        if not done.is_set():
            # Left before the wait (a Ctrl+C as the worker started): its
            # capture has not begun, and now never begins.
            never_begin[0] = True
            begin.set()
        if capture is not None:
            _pop_handler(capture)
    if interrupt is not None:
        raise interrupt
    if capture is not None and capture.error is not None:
        raise capture.error
    result = outcome[0] if outcome else -1
    if result != 0:
        raise capture_error(result, function_name)
    return buffer.raw


class Sensor:
    """The sensor at a device index, 0 to 15: the sensors in the order the
    system lists its disks at the moment of each call (or the capture
    service's). Every call finds and opens the sensor afresh."""

    __slots__ = ("_index",)

    def __init__(self, index: int) -> None:
        self._index = _checks.integer(index, "index", 0, MAX_SENSORS - 1)

    @property
    def index(self) -> int:
        return self._index

    def __repr__(self) -> str:
        return f"Sensor(index={self._index})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Sensor):
            return NotImplemented
        return self._index == other._index

    def __hash__(self) -> int:
        return hash(("Sensor", self._index))

    def _info(self, function_name: str, size: int) -> bytes:
        buffer = ctypes.create_string_buffer(size)
        result = getattr(_native.library(), function_name)(self._index, buffer)
        if result != 0:
            raise info_error(result, function_name)
        return buffer.raw

    @property
    def version(self) -> bytes:
        """The sensor's 20 version bytes (kvGetDeviceVersion)."""
        return self._info("kvGetDeviceVersion", 20)

    @property
    def serial(self) -> bytes:
        """The sensor's 8-byte serial number (kvGetDeviceSerial)."""
        return self._info("kvGetDeviceSerial", 8)

    @property
    def logo(self) -> bytes:
        """The sensor's 24 logo bytes (kvGetDeviceLogo)."""
        return self._info("kvGetDeviceLogo", 24)

    @property
    def version_text(self) -> str:
        return bytes_text(self.version)

    @property
    def serial_text(self) -> str:
        return bytes_text(self.serial)

    @property
    def logo_text(self) -> str:
        return bytes_text(self.logo)

    def capture(self, timeout: Optional[float] = 20.0, wait_for_lift: bool = False,
                on_message: Optional[MessageHandler] = None) -> FingerImage:
        """Captures one image (kvGetImage): waits up to ``timeout`` seconds
        (None: without limit) for a finger; with ``wait_for_lift`` then asks
        for the finger to be lifted and waits for that too.

        ``on_message`` receives the library's messages as text, on the
        capture's worker thread: the lift prompt, and an empty text when the
        capture ends. The library has one
        message callback per process: while captures run on several sensors
        at once, the one started last with ``on_message`` receives them.
        Whatever ``on_message`` raises cancels the capture and is raised
        here once it has ended.

        Ctrl+C while waiting cancels the capture and raises KeyboardInterrupt
        once the sensor is free. Raises CaptureTimeoutError,
        CaptureCancelledError (cancelled from elsewhere), SensorBusyError or
        another DeviceError.
        """
        limit_ms, lift, handler = _capture_arguments(timeout, wait_for_lift, on_message)
        pixels = _run_capture(self._index, "kvGetImage", IMAGE_BYTES, limit_ms, lift, handler)
        return FingerImage(pixels)

    def capture_record(self, timeout: Optional[float] = 20.0, wait_for_lift: bool = False,
                       on_message: Optional[MessageHandler] = None) -> FingerImageRecord:
        """Captures as capture() does and returns the finger image record of
        the image, with its authentication code (kvGetISOImage)."""
        limit_ms, lift, handler = _capture_arguments(timeout, wait_for_lift, on_message)
        return FingerImageRecord(_run_capture(self._index, "kvGetISOImage", RECORD_BYTES, limit_ms, lift, handler))

    def cancel(self) -> None:
        """Asks a capture on this sensor, in this or another program or in
        the capture service, to stop, and waits up to a second for it to end
        (kvCancelGetImage). Any thread may call it."""
        _native.library().kvCancelGetImage(self._index)


def _capture_arguments(timeout: Optional[float], wait_for_lift: bool, on_message: Optional[MessageHandler]):
    limit_ms = _checks.time_limit_ms(timeout)
    lift = _checks.flag(wait_for_lift, "wait_for_lift")
    if on_message is not None and not callable(on_message):
        raise TypeError(f"on_message: expected a callable or None, not {type(on_message).__name__}")
    return limit_ms, lift, on_message


def bytes_text(data: bytes) -> str:
    """Identity bytes as text: up to the first zero byte, printable ASCII, other bytes as '.'."""
    data = data.split(b"\0", 1)[0]
    return "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data).rstrip()


def sensors() -> List[Sensor]:
    """The sensors attached (kvGetDeviceNum), else those of the capture
    service; an empty list when there is neither a sensor nor a service."""
    count = ctypes.c_int(0)
    result = _native.library().kvGetDeviceNum(ctypes.byref(count))
    if result == -12:
        return []
    if result != 0:
        raise count_error(result)
    return [Sensor(index) for index in range(min(max(count.value, 0), MAX_SENSORS))]
