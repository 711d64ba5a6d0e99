"""The tests run the package from this source tree against the library on
simulated sensors of the native build (build/native/lib/libkvoptical_sim.so,
or the library named by KVOPTICAL_LIBRARY)."""

from __future__ import annotations

import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
SOURCE = ROOT / "bindings" / "python" / "src"
FIXTURES = ROOT / "tests" / "fixtures"
DATA = (ROOT / ".." / "shared" / "data").resolve()
BUILD = Path(os.environ.get("KV_BUILD_DIR", ROOT / "build" / "native"))
SIM_LIBRARY = BUILD / "lib" / "libkvoptical_sim.so"

sys.path.insert(0, str(SOURCE))
sys.path.insert(0, str(Path(__file__).resolve().parent))
os.environ.setdefault("KVOPTICAL_LIBRARY", str(SIM_LIBRARY))

# A failing direct route asks the capture service: none of this machine's
# may answer these tests. The capture flags are this run's own too.
_RUNTIME_DIR = tempfile.mkdtemp(prefix="kvoptical-pytest-")
os.environ["XDG_RUNTIME_DIR"] = _RUNTIME_DIR
os.environ["KVOPTICAL_SOCKET_DIR"] = _RUNTIME_DIR
CAPTURE_FLAGS = f"/kvoptical-pytest-flags-{os.getpid()}"

import kvoptical  # noqa: E402
import sim  # noqa: E402


def pytest_sessionstart(session: pytest.Session) -> None:
    if not Path(os.environ["KVOPTICAL_LIBRARY"]).is_file():
        raise pytest.UsageError(
            f"{os.environ['KVOPTICAL_LIBRARY']} is missing: build it with "
            "cmake --build build/native --target kvoptical_sim (scripts/test-python.sh does)"
        )
    sim.use_capture_flags(CAPTURE_FLAGS)


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    sim.remove_capture_flags(CAPTURE_FLAGS)
    shutil.rmtree(_RUNTIME_DIR, ignore_errors=True)


@pytest.fixture
def simulation():
    """A simulated computer without disks, on the real clock; reset afterwards."""
    sim.reset()
    yield sim
    sim.reset()


@pytest.fixture(scope="session")
def synthetic_finger() -> kvoptical.FingerImage:
    """The test fingerprint of the C tests (tests/support/synthetic_finger.cpp)."""
    return kvoptical.FingerImage.load_pgm(FIXTURES / "synthetic_finger.pgm")


@pytest.fixture(scope="session")
def synthetic_finger_template() -> bytes:
    return (FIXTURES / "synthetic_finger.tz").read_bytes()


@pytest.fixture(scope="session")
def kvfp() -> Path:
    program = BUILD / "bin" / "kvfp"
    if not program.is_file():
        pytest.skip(f"{program} is not built (cmake --build build/native --target kvfp)")
    return program


@pytest.fixture(scope="session")
def data_dir() -> Path:
    if not DATA.is_dir():
        pytest.skip(f"fingerprint images not found at {DATA} (../shared/data beside the project); skipping")
    return DATA
