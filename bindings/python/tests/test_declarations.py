"""The ctypes declarations against the public headers, the export list of the
DLL and the reference's texts of the result codes."""

from __future__ import annotations

import ctypes
import os
import pickle
import re
import subprocess
import sys

import pytest

import kvoptical
from kvoptical import _algorithm, _native, errors
from conftest import ROOT, SOURCE

HEADERS = [ROOT / "include" / "kvoptical.h", ROOT / "include" / "kvoptical_gallery.h"]

# How each C type of the headers goes through ctypes.
C_TYPES = {
    "void": None,
    "int": ctypes.c_int,
    "unsigned int": ctypes.c_uint,
    "int *": ctypes.POINTER(ctypes.c_int),
    "unsigned int *": ctypes.POINTER(ctypes.c_uint),
    "char *": ctypes.c_char_p,
    "const char *": ctypes.c_char_p,
    "unsigned char *": ctypes.c_char_p,
    "const unsigned char *": ctypes.c_char_p,
    "void *": ctypes.c_void_p,
    "KvGallery *": ctypes.c_void_p,
    "const KvGallery *": ctypes.c_void_p,
    "KvMessageCallback": _native.MessageCallback,
}


def _without_comments(text: str) -> str:
    return re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", "", text, flags=re.S))


def _type_of(parameter: str) -> str:
    """The type of a parameter ("const unsigned char *image": every parameter of the headers is named)."""
    return re.sub(r"\b\w+\s*$", "", parameter.strip())


def _normal(c_type: str) -> str:
    return re.sub(r"\s*\*", " *", " ".join(c_type.split())).strip()


def header_functions():
    functions = {}
    for header in HEADERS:
        text = _without_comments(header.read_text())
        for result, name, arguments in re.findall(r"^KV_API\s+([\w\s*]+?)\s*KV_STDCALL\s+(\w+)\s*\(([^)]*)\)\s*;", text, re.M):
            parameters = [] if arguments.strip() == "void" else [_normal(_type_of(a)) for a in arguments.split(",")]
            functions[name] = (_normal(result), parameters)
    return functions


def header_constants():
    constants = {}
    for header in HEADERS:
        for name, value in re.findall(r"#define\s+(KV_\w+)\s+\(?(-?\d+)\)?", header.read_text()):
            constants[name] = int(value)
    return constants


def test_every_export_of_the_headers_is_declared_with_the_headers_types():
    functions = header_functions()
    assert len(functions) == 30
    assert set(_native.PROTOTYPES) == set(functions)
    for name, (result, parameters) in functions.items():
        declared_result, declared_arguments = _native.PROTOTYPES[name]
        assert declared_result is C_TYPES[result], name
        assert list(declared_arguments) == [C_TYPES[p] for p in parameters], name
        # The loaded library's functions carry these declarations.
        function = getattr(_native.library(), name)
        assert function.restype is declared_result and tuple(function.argtypes) == tuple(declared_arguments)


def test_the_message_callback_has_the_headers_signature_and_calling_convention():
    text = _without_comments(HEADERS[0].read_text())
    assert re.search(r"typedef\s+void\s*\(\s*KV_STDCALL\s*\*\s*KvMessageCallback\s*\)\s*\(\s*const\s+char\s*\*\s*\w*\s*\)\s*;", text)
    assert _native.MessageCallback._argtypes_ == (ctypes.c_char_p,)
    assert _native.MessageCallback._restype_ is None


def test_the_dll_exports_what_is_declared_with_its_standard_call_argument_sizes():
    # kvoptical.def names each export with the bytes its arguments take on
    # 32-bit Windows (4 each there): the callee removes exactly those.
    exports = dict(re.findall(r"^\s+(kv\w+)@(\d+)\s*$", (ROOT / "src" / "kvoptical.def").read_text(), re.M))
    assert set(exports) == set(_native.PROTOTYPES)
    for name, size in exports.items():
        assert 4 * len(_native.PROTOTYPES[name][1]) == int(size), name


@pytest.mark.parametrize(
    "platform, pointer_bytes, stdcall, file_name",
    [("win32", 4, True, "kvoptical.dll"), ("win32", 8, False, "kvoptical.dll"), ("linux", 8, False, "libkvoptical.so")],
)
def test_standard_call_only_on_32_bit_windows(platform, pointer_bytes, stdcall, file_name):
    assert _native.uses_stdcall(platform, pointer_bytes) is stdcall
    assert _native.library_file_name(platform) == file_name


def test_sizes_and_result_codes_are_the_headers():
    c = header_constants()
    assert (kvoptical.WIDTH, kvoptical.HEIGHT, kvoptical.IMAGE_BYTES) == (
        c["KV_IMAGE_WIDTH"], c["KV_IMAGE_HEIGHT"], c["KV_IMAGE_BYTES"])
    assert kvoptical.Template.SIZE == c["KV_TEMPLATE_BYTES"]
    assert _algorithm.TEMPLATE_TEXT_CHARS == c["KV_TEMPLATE_BASE64_CHARS"]
    assert kvoptical.FingerImageRecord.SIZE == c["KV_ISO_RECORD_BYTES"]
    assert _algorithm.HIGHEST_LEVEL == c["KV_GALLERY_MAX_SECURITY_LEVEL"]
    assert type(errors.capture_error(c["KV_ERR_CANCELLED"], "kvGetImage")) is kvoptical.CaptureCancelledError
    assert type(errors.capture_error(c["KV_ERR_TIMEOUT"], "kvGetImage")) is kvoptical.CaptureTimeoutError
    assert type(errors.capture_error(c["KV_ERR_BUSY"], "kvGetImage")) is kvoptical.SensorBusyError
    for name in ("KV_ERR_SERVICE_UNREACHABLE", "KV_ERR_SERVICE_NO_REPLY", "KV_ERR_SERVICE_BAD_REQUEST"):
        assert type(errors.capture_error(c[name], "kvGetImage")) is kvoptical.ServiceError
        assert type(errors.count_error(c[name])) is kvoptical.ServiceError
    assert set(errors.EXTRACTION_TEXTS) == {c["KV_TZ_TOO_LITTLE_FINGER"], c["KV_TZ_POOR_FEATURES"]}


def test_the_texts_of_the_result_codes_are_the_references():
    reference = (ROOT / "docs" / "sdk-reference.md").read_text().replace("`", "")
    texts = [text for code, text in errors.CAPTURE_TEXTS.items() if code != -1]
    texts += [text for code, text in errors.INFO_TEXTS.items() if code != -11]
    texts += list(errors.EXTRACTION_TEXTS.values())
    for text in texts:
        assert text in reference, text
    error = errors.capture_error(-3, "kvGetImage")
    assert error.code == -3 and error.function == "kvGetImage"
    assert str(error) == "kvGetImage: no finger within the time limit, or the finger not lifted within it (result -3)"
    # Errors, templates and images cross process boundaries (multiprocessing) whole.
    for value in (error, kvoptical.Template(bytes(range(256))), kvoptical.FingerImage(bytes(6), 3, 2)):
        copy = pickle.loads(pickle.dumps(value))
        assert type(copy) is type(value) and vars_of(copy) == vars_of(value)


def vars_of(value):
    return (value.code, value.function, value.text, str(value)) if isinstance(value, Exception) else value


def test_the_library_is_loaded_once_from_the_path_asked_for(tmp_path):
    loaded = _native.library_path()
    assert kvoptical.load_library(loaded) is _native.library()
    with pytest.raises(RuntimeError, match="loaded already"):
        kvoptical.load_library(tmp_path / "libother.so")
    # A fresh interpreter told to load a file that is not there says so.
    environment = dict(os.environ, PYTHONPATH=str(SOURCE), KVOPTICAL_LIBRARY=str(tmp_path / "missing.so"))
    run = subprocess.run([sys.executable, "-c", "import kvoptical; kvoptical.sensors()"], env=environment,
                         capture_output=True, text=True)
    assert run.returncode != 0 and "OSError" in run.stderr and "missing.so" in run.stderr
