"""The exceptions of the package: one per kind of failure, each carrying the
library's result code and its meaning."""

from __future__ import annotations

from typing import Dict, Optional, Type


class KvError(Exception):
    """A call of the native library failed.

    ``code`` is the library's result code, ``function`` the export that gave
    it and ``text`` what the code means for that export.
    """

    def __init__(self, code: int, function: str, text: str) -> None:
        super().__init__(f"{function}: {text} (result {code})")
        self.code = code
        self.function = function
        self.text = text

    def __reduce__(self):
        # Across processes (multiprocessing) with its three fields.
        return (type(self), (self.code, self.function, self.text))


class DeviceError(KvError):
    """A sensor function failed: no sensor, the sensor's or the capture service's failure."""


class CaptureCancelledError(DeviceError):
    """The capture was cancelled (``Sensor.cancel`` or ``kvCancelGetImage`` from anywhere)."""


class CaptureTimeoutError(DeviceError):
    """No finger within the time limit, or the finger not lifted within it."""


class SensorBusyError(DeviceError):
    """A capture already runs on this sensor, in this or another program."""


class ServiceError(DeviceError):
    """No sensor here, and the capture service could not be reached, did not reply or refused the request."""


class ExtractionError(KvError):
    """No feature template could be extracted from the image (code 1 or 2)."""


class EnrolmentError(KvError):
    """The three feature templates could not be combined into an enrolment template."""


class ImageFileError(KvError):
    """A BMP file could not be written or read, or a finger image record was refused."""


class GalleryError(KvError):
    """A gallery call was refused."""


_SERVICE_TEXTS = {
    -12: "no sensor here, and the capture service is not reachable",
    -13: "no sensor here, and the capture service did not reply",
    -14: "the capture service did not understand the request",
}

# The meanings of the result codes, by kind of export.
CAPTURE_TEXTS: Dict[int, str] = {
    -1: "the direct route to the sensor failed",
    -2: "cancelled by kvCancelGetImage",
    -3: "no finger within the time limit, or the finger not lifted within it",
    -5: "an image read failed while waiting for the finger to be lifted",
    -10: "device index outside 0 to 15 (nothing touched)",
    -11: "a capture already runs on this index, in this or another program",
    **_SERVICE_TEXTS,
}
INFO_TEXTS: Dict[int, str] = {
    -1: "device index outside 0 to 15, or no sensor at the index",
    -2: "the sensor did not reply",
    -3: "the sensor replied to another command",
    -4: "the sensor reported a failure",
    -11: "the capture service is capturing on this sensor",
    **_SERVICE_TEXTS,
}
COUNT_TEXTS: Dict[int, str] = dict(_SERVICE_TEXTS)
EXTRACTION_TEXTS: Dict[int, str] = {
    1: "too little finger",
    2: "no usable minutiae or too poor a quality",
}
_SERVICE_OWN = "the capture service's own result"

_CAPTURE_CLASSES: Dict[int, Type[DeviceError]] = {
    -2: CaptureCancelledError,
    -3: CaptureTimeoutError,
    -11: SensorBusyError,
    -12: ServiceError,
    -13: ServiceError,
    -14: ServiceError,
}
_SERVICE_CLASSES: Dict[int, Type[DeviceError]] = {-12: ServiceError, -13: ServiceError, -14: ServiceError}


def capture_error(code: int, function: str) -> DeviceError:
    """The exception for a failed kvGetImage or kvGetISOImage."""
    cls = _CAPTURE_CLASSES.get(code, DeviceError)
    return cls(code, function, CAPTURE_TEXTS.get(code, _SERVICE_OWN))


def info_error(code: int, function: str) -> DeviceError:
    """The exception for a failed kvGetDeviceVersion, kvGetDeviceSerial or kvGetDeviceLogo."""
    cls = SensorBusyError if code == -11 else _SERVICE_CLASSES.get(code, DeviceError)
    return cls(code, function, INFO_TEXTS.get(code, _SERVICE_OWN))


def count_error(code: int) -> DeviceError:
    """The exception for a failed kvGetDeviceNum."""
    cls = _SERVICE_CLASSES.get(code, DeviceError)
    return cls(code, "kvGetDeviceNum", COUNT_TEXTS.get(code, _SERVICE_OWN))


def extraction_error(code: int) -> ExtractionError:
    return ExtractionError(code, "kvGetTz256", EXTRACTION_TEXTS.get(code, "extraction failed"))

