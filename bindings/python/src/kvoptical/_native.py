"""Loading the native library and the prototypes of its exports.

The library is loaded once per process, on first use: from the path given to
:func:`load_library`, else from the path in the environment variable
``KVOPTICAL_LIBRARY``, else the copy shipped inside this package, else by its
plain name through the system's own search. On 32-bit Windows the exports use
the standard calling convention (``WinDLL``); everywhere else the C one
(``CDLL``). ctypes releases the global interpreter lock around every call of
a ``CDLL`` or ``WinDLL`` function, so other Python threads run while the
library works.
"""

from __future__ import annotations

import ctypes
import os
import struct
import sys
import threading
from pathlib import Path
from typing import Dict, Optional, Sequence, Tuple, Union

ENVIRONMENT_VARIABLE = "KVOPTICAL_LIBRARY"

StrPath = Union[str, "os.PathLike[str]"]


def uses_stdcall(platform: str = sys.platform, pointer_bytes: int = struct.calcsize("P")) -> bool:
    """Whether the exports use the standard calling convention: 32-bit Windows only."""
    return platform == "win32" and pointer_bytes == 4


def library_file_name(platform: str = sys.platform) -> str:
    """The file name of the native library on a platform."""
    return "kvoptical.dll" if platform == "win32" else "libkvoptical.so"


STDCALL = uses_stdcall()
_FUNCTYPE = ctypes.WINFUNCTYPE if STDCALL else ctypes.CFUNCTYPE  # type: ignore[attr-defined]
_LOADER = ctypes.WinDLL if STDCALL else ctypes.CDLL  # type: ignore[attr-defined]

# void (*KvMessageCallback)(const char *text)
MessageCallback = _FUNCTYPE(None, ctypes.c_char_p)

# Every byte buffer (unsigned char * and char *, in or out) goes as c_char_p:
# a bytes object is passed without a copy, a ctypes char array as its address.
_buf = ctypes.c_char_p
_int = ctypes.c_int
_uint = ctypes.c_uint
_ptr = ctypes.c_void_p  # window handles and the opaque KvGallery

Prototype = Tuple[object, Tuple[object, ...]]

# The exports of kvoptical.h and kvoptical_gallery.h: name -> (result, arguments).
PROTOTYPES: Dict[str, Prototype] = {
    "kvSetDisplayFunc": (_int, (MessageCallback,)),
    "kvSetImageWnd": (None, (_ptr,)),
    "kvSetLanguage": (None, (_int,)),
    "kvGetDllVersion": (_int, (_buf,)),
    "kvGetDeviceNum": (_int, (ctypes.POINTER(_int),)),
    "kvGetImage": (_int, (_int, _buf, _int, _int)),
    "kvCancelGetImage": (None, (_int,)),
    "kvGetDeviceVersion": (_int, (_int, _buf)),
    "kvGetDeviceSerial": (_int, (_int, _buf)),
    "kvGetDeviceLogo": (_int, (_int, _buf)),
    "kvBase64Encode": (_int, (_buf, _uint, _buf, _uint)),
    "kvBase64Decode": (_int, (_buf, _uint, _buf)),
    "kvSaveBMP": (_int, (_buf, _buf, _int, _int)),
    "kvReadBMP": (_int, (_buf, _buf, ctypes.POINTER(_int), ctypes.POINTER(_int))),
    "kvISOImageToFile": (_int, (_buf, _buf)),
    "kvGetISOImage": (_int, (_int, _buf, _int, _int)),
    "kvGetTz256": (_int, (_buf, _buf)),
    "kvGetTzBase64": (_int, (_buf, _buf)),
    "kvGetMB256": (_int, (_buf, _buf, _buf, _buf)),
    "kvGetMBBase64": (_int, (_buf, _buf, _buf, _buf)),
    "kvFingerMatch256": (_int, (_buf, _buf, _int)),
    "kvFingerMatchBase64": (_int, (_buf, _buf, _int)),
    "kvGetAlgVersion": (_int, (_buf,)),
    "kvGalleryCreate": (_ptr, (_int,)),
    "kvGalleryAdd": (_int, (_ptr, _uint, _buf)),
    "kvGalleryAddBase64": (_int, (_ptr, _uint, _buf)),
    "kvGalleryRemove": (_int, (_ptr, _uint)),
    "kvGalleryIdentify": (_int, (_ptr, _buf, _int, _int, ctypes.POINTER(_uint), ctypes.POINTER(_int))),
    "kvGalleryCount": (_int, (_ptr,)),
    "kvGalleryDestroy": (None, (_ptr,)),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


def _shipped_library() -> Path:
    return Path(__file__).resolve().parent / library_file_name()


def _candidates(path: Optional[StrPath]) -> Sequence[str]:
    if path is not None:
        return [os.fspath(path)]
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        return [from_environment]
    shipped = _shipped_library()
    if shipped.is_file():
        return [str(shipped)]
    return [library_file_name()]


def declare(library: ctypes.CDLL, prototypes: Dict[str, Prototype]) -> None:
    """Gives each named function of the library its result and argument types."""
    for name, (result, arguments) in prototypes.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise OSError(f"{library._name}: the library has no export {name}") from None
        function.restype = result
        function.argtypes = arguments


def load_library(path: Optional[StrPath] = None) -> ctypes.CDLL:
    """Loads the native library, once per process, and returns it.

    ``path`` names the library file; without it the environment variable
    ``KVOPTICAL_LIBRARY``, the copy shipped in the package or the system's
    search decide. A second call with another path raises ``RuntimeError``:
    the library keeps settings (the message callback, the language) for the
    whole process.
    """
    global _library, _library_path
    with _lock:
        if _library is not None:
            if path is not None and os.path.abspath(os.fspath(path)) != os.path.abspath(_library_path or ""):
                raise RuntimeError(f"the native library is loaded already, from {_library_path}")
            return _library
        (candidate,) = _candidates(path)
        library = _LOADER(candidate)
        declare(library, PROTOTYPES)
        _library, _library_path = library, candidate
        return library


def library() -> ctypes.CDLL:
    """The native library, loaded on first use."""
    return _library if _library is not None else load_library()


def library_path() -> Optional[str]:
    """The path the library was loaded from, or None before it is loaded."""
    return _library_path
