"""The wheels: built offline with the native library inside, and the linux
one installed into a new virtual environment without a package index."""

from __future__ import annotations

import os
import re
import struct
import subprocess
import sys
import zipfile

import kvoptical
from kvoptical import _native
from conftest import ROOT

# Machine of a PE file's COFF header: what each wheel's DLL must be.
PE_MACHINES = {"win32": 0x14C, "win_amd64": 0x8664}


def pe_machine(data: bytes) -> int:
    (offset,) = struct.unpack_from("<I", data, 0x3C)
    assert data[offset : offset + 4] == b"PE\0\0"
    return struct.unpack_from("<H", data, offset + 4)[0]


def pe_exports(data: bytes) -> set:
    """The names of a PE DLL's export table."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    export_rva = struct.unpack_from("<I", data, directories)[0]
    table = optional + optional_size

    def file_offset(rva: int) -> int:
        for k in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", data, table + 40 * k + 8)
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    directory = file_offset(export_rva)
    count, _, names = struct.unpack_from("<III", data, directory + 24)
    exports = set()
    for k in range(count):
        name = file_offset(struct.unpack_from("<I", data, file_offset(names) + 4 * k)[0])
        exports.add(data[name : data.index(b"\0", name)].decode())
    return exports


def test_wheels_install_into_a_new_environment_and_load_their_library(tmp_path):
    dist = tmp_path / "dist"
    made = subprocess.run(["scripts/package-python.sh", "--no-build", "--out", str(dist)], cwd=ROOT,
                          capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    version = re.search(r'^project\(kvoptical VERSION ([0-9.]+)', (ROOT / "CMakeLists.txt").read_text(), re.M)[1]
    assert kvoptical.__version__ == version

    linux = dist / f"kvoptical-{version}-py3-none-linux_x86_64.whl"
    with zipfile.ZipFile(linux) as wheel:
        names = set(wheel.namelist())
        assert {"kvoptical/libkvoptical.so", "kvoptical/py.typed", "kvoptical/__init__.py"} <= names
        assert wheel.read("kvoptical/libkvoptical.so")[:4] == b"\x7fELF"
        assert not any("__pycache__" in name or name.endswith(".dll") for name in names)
    for tag, machine in PE_MACHINES.items():
        wheel_path = dist / f"kvoptical-{version}-py3-none-{tag}.whl"
        if not wheel_path.exists():
            assert f"no {tag} wheel" in made.stderr  # its DLL is not built here: said so
            continue
        with zipfile.ZipFile(wheel_path) as wheel:
            dll = wheel.read("kvoptical/kvoptical.dll")
            assert pe_machine(dll) == machine
            # Every export the package declares, under its plain name.
            assert set(_native.PROTOTYPES) <= pe_exports(dll)
            assert not any(name.endswith(".so") for name in wheel.namelist())

    environment = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(environment)], check=True)
    python = environment / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "--no-index", "--quiet", str(linux)], check=True)
    clean = {k: v for k, v in os.environ.items() if k not in ("KVOPTICAL_LIBRARY", "PYTHONPATH")}
    shown = subprocess.run(
        [str(python), "-c", "import kvoptical; print(kvoptical.sensors()); print(kvoptical.library_path())"],
        cwd=tmp_path, env=clean, capture_output=True, text=True,
    )
    assert shown.returncode == 0, shown.stderr
    sensors, library = shown.stdout.splitlines()
    assert sensors == "[]"  # the shipped library finds no sensor and no capture service here
    assert library.startswith(str(environment)) and library.endswith("kvoptical/libkvoptical.so")
