"""kvoptical: the optical fingerprint sensor and its fingerprint algorithm,
from Python.

A thin layer over the native library (``libkvoptical.so``, ``kvoptical.dll``)
through ctypes::

    import kvoptical

    sensor = kvoptical.sensors()[0]
    image = sensor.capture(timeout=20, wait_for_lift=True)
    template = kvoptical.extract(image)
    enrolled = kvoptical.enrol(t1, t2, t3)
    kvoptical.verify(enrolled, template)          # True or False
    with kvoptical.Gallery() as gallery:
        gallery.add(7, enrolled)
        gallery.identify(template)                # [(7, score)]

Failures raise subclasses of :class:`KvError`, which carry the library's
result code (``.code``) and its meaning. Wrong types and sizes raise
TypeError or ValueError before anything reaches the library.
"""

from ._algorithm import (
    Template,
    algorithm_version,
    base64_decode,
    base64_encode,
    enrol,
    extract,
    library_version,
    set_image_window,
    set_language,
    verify,
)
from ._gallery import Gallery
from ._images import HEIGHT, IMAGE_BYTES, WIDTH, FingerImage, FingerImageRecord
from ._native import ENVIRONMENT_VARIABLE, library_path, load_library
from ._sensors import Sensor, sensors
from .errors import (
    CaptureCancelledError,
    CaptureTimeoutError,
    DeviceError,
    EnrolmentError,
    ExtractionError,
    GalleryError,
    ImageFileError,
    KvError,
    SensorBusyError,
    ServiceError,
)

__version__ = "1.0.0"

# Languages of the lift prompt (set_language).
LANGUAGE_CHINESE = 1
LANGUAGE_ENGLISH = 0

__all__ = [
    "CaptureCancelledError",
    "CaptureTimeoutError",
    "DeviceError",
    "ENVIRONMENT_VARIABLE",
    "EnrolmentError",
    "ExtractionError",
    "FingerImage",
    "FingerImageRecord",
    "Gallery",
    "GalleryError",
    "HEIGHT",
    "IMAGE_BYTES",
    "ImageFileError",
    "KvError",
    "LANGUAGE_CHINESE",
    "LANGUAGE_ENGLISH",
    "Sensor",
    "SensorBusyError",
    "ServiceError",
    "Template",
    "WIDTH",
    "algorithm_version",
    "base64_decode",
    "base64_encode",
    "enrol",
    "extract",
    "library_path",
    "library_version",
    "load_library",
    "sensors",
    "set_image_window",
    "set_language",
    "verify",
]
