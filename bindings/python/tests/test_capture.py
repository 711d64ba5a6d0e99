"""Sensors on the simulated computer: listing, identity, capture with and
without a finger, the lift prompt, cancel from a thread, Ctrl+C, records and
BMP files."""

from __future__ import annotations

import os
import queue
import signal
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import kvoptical
import sim
from conftest import CAPTURE_FLAGS, FIXTURES, SOURCE

# Generous: the machine may be loaded; nothing here is a timing assertion.
PATIENCE = 120.0


def run_in_thread(call):
    """Runs call in a thread; returns the thread and a queue receiving its result or exception."""
    outcome: queue.Queue = queue.Queue()

    def work():
        try:
            outcome.put(call())
        except BaseException as error:
            outcome.put(error)

    thread = threading.Thread(target=work, daemon=True)
    thread.start()
    return thread, outcome


def test_sensors_and_their_identity(simulation):
    assert kvoptical.sensors() == []  # no sensor, and no capture service answers
    simulation.add_sensor()
    simulation.add_sensor()
    sensors = kvoptical.sensors()
    assert sensors == [kvoptical.Sensor(0), kvoptical.Sensor(1)]
    sensor = sensors[1]
    assert sensor.version == b"SIM-OPTICAL 1.00" + bytes(4)
    assert sensor.version_text == "SIM-OPTICAL 1.00"
    assert (sensor.serial, sensor.serial_text) == (b"SN000001", "SN000001")
    assert (sensor.logo, sensor.logo_text) == (b"SIMULATED OPTICAL SENSOR", "SIMULATED OPTICAL SENSOR")


def test_identity_failures_raise_device_errors(simulation):
    position = simulation.add_sensor()
    simulation.library().kvSimFailReplies(position, sim.FOREVER, sim.NO_REPLY)
    with pytest.raises(kvoptical.DeviceError) as caught:
        kvoptical.Sensor(0).serial
    assert caught.value.function == "kvGetDeviceSerial" and caught.value.code < 0
    # No sensor at the index: the capture service is asked, and none answers.
    with pytest.raises(kvoptical.ServiceError) as caught:
        kvoptical.Sensor(5).version
    assert caught.value.code == -12


def test_capture_with_a_finger(simulation, synthetic_finger, synthetic_finger_template):
    position = simulation.add_sensor()
    simulation.no_finger(position, 200)
    simulation.finger(position, synthetic_finger)
    image = kvoptical.Sensor(0).capture(timeout=PATIENCE)
    assert (image.width, image.height) == (256, 304)
    assert sim.captured_finger(image, synthetic_finger)
    assert kvoptical.verify(synthetic_finger_template, kvoptical.extract(image))
    assert not sim.busy(0)


def test_capture_without_a_finger_times_out(simulation):
    simulation.reset(simulated_clock=True)
    simulation.no_finger(simulation.add_sensor())
    with pytest.raises(kvoptical.CaptureTimeoutError) as caught:
        kvoptical.Sensor(0).capture(timeout=3)
    assert caught.value.code == -3
    assert not sim.busy(0)


@pytest.mark.parametrize(
    "language, prompt", [(kvoptical.LANGUAGE_ENGLISH, "Please remove finger..."), (1, "请拿开手指...")]
)
def test_the_lift_prompt_reaches_on_message(simulation, synthetic_finger, language, prompt):
    simulation.reset(simulated_clock=True)
    position = simulation.add_sensor()
    simulation.finger(position, synthetic_finger, 500)
    simulation.no_finger(position)
    kvoptical.set_language(language)
    messages = []
    image = kvoptical.Sensor(0).capture(timeout=10, wait_for_lift=True, on_message=messages.append)
    assert sim.captured_finger(image, synthetic_finger)
    assert messages == [prompt, ""]


def test_cancel_from_another_thread_and_a_second_capture_refused(simulation):
    simulation.no_finger(simulation.add_sensor())
    sensor = kvoptical.Sensor(0)
    # The capture waits in native code while this thread runs on: the
    # library releases the interpreter lock.
    thread, outcome = run_in_thread(lambda: sensor.capture(timeout=None))
    assert sim.wait_until_busy(0, PATIENCE)
    with pytest.raises(kvoptical.SensorBusyError) as caught:
        sensor.capture(timeout=PATIENCE)
    assert caught.value.code == -11
    sensor.cancel()
    thread.join(PATIENCE)
    error = outcome.get_nowait()
    assert isinstance(error, kvoptical.CaptureCancelledError) and error.code == -2
    assert sim.capture_flags()[0] == 0 and sim.capture_flags()[16] == 0


def test_an_exception_of_on_message_cancels_the_capture_and_is_raised(simulation, synthetic_finger):
    position = simulation.add_sensor()
    simulation.finger(position, synthetic_finger)  # never lifted

    def refuse(text):
        if text:
            raise RuntimeError("no prompts, please")

    with pytest.raises(RuntimeError, match="no prompts, please"):
        kvoptical.Sensor(0).capture(timeout=None, wait_for_lift=True, on_message=refuse)
    assert not sim.busy(0)
    assert sim.captured_finger(kvoptical.Sensor(0).capture(timeout=PATIENCE), synthetic_finger)


def test_ctrl_c_cancels_the_capture_and_the_next_one_runs(synthetic_finger):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(SOURCE), str(Path(__file__).parent)])
    child = subprocess.Popen(
        [sys.executable, str(Path(__file__).parent / "interrupted_capture.py"), CAPTURE_FLAGS,
         str(FIXTURES / "synthetic_finger.pgm")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
    )
    try:
        lines: queue.Queue = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in child.stdout], daemon=True)
        reader.start()
        try:
            first = lines.get(timeout=PATIENCE)
        except queue.Empty:
            first = None
        assert first == "capturing\n", child.stderr.read() if child.poll() is not None else "no capture started"
        child.send_signal(signal.SIGINT)
        child.wait(PATIENCE)
        reader.join(PATIENCE)
        rest = [lines.get_nowait() for _ in range(lines.qsize())]
        stderr = child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert rest == ["KeyboardInterrupt\n", "sensor free\n", "next capture: the finger\n"], stderr
    # The process ends with the KeyboardInterrupt itself.
    assert stderr.rstrip().endswith("KeyboardInterrupt"), stderr
    assert child.returncode == -signal.SIGINT
    assert not sim.busy(0)  # the flags shared with the child


def test_a_record_of_a_capture_and_its_bmp(simulation, synthetic_finger, tmp_path):
    position = simulation.add_sensor()
    simulation.finger(position, synthetic_finger)
    record = kvoptical.Sensor(0).capture_record(timeout=PATIENCE)
    data = bytes(record)
    assert len(data) == 77878 and data[:8] == b"FIR\x00010\x00" and len(record.mac) == 8
    image = record.image
    assert sim.captured_finger(image, synthetic_finger)
    record.save_bmp(tmp_path / "record.bmp")
    assert kvoptical.FingerImage.load_bmp(tmp_path / "record.bmp") == image
    with pytest.raises(kvoptical.ImageFileError) as caught:
        kvoptical.FingerImageRecord(b"FIX" + data[3:]).save_bmp(tmp_path / "not-a-record.bmp")
    assert caught.value.code == -2 and not (tmp_path / "not-a-record.bmp").exists()


def test_bmp_files(synthetic_finger, tmp_path):
    path = tmp_path / "finger.bmp"
    synthetic_finger.save_bmp(path)
    assert path.stat().st_size == 78902
    assert kvoptical.FingerImage.load_bmp(str(path)) == synthetic_finger
    small = kvoptical.FingerImage(bytes(range(250)) * 2, 250, 2)
    small.save_bmp(tmp_path / "small.bmp")
    assert kvoptical.FingerImage.load_bmp(tmp_path / "small.bmp") == small
    with pytest.raises(kvoptical.ImageFileError) as caught:
        kvoptical.FingerImage.load_bmp(tmp_path / "missing.bmp")
    assert caught.value.code == -1
    with pytest.raises(kvoptical.ImageFileError):
        synthetic_finger.save_bmp(tmp_path / "no-such-folder" / "finger.bmp")
    pgm = tmp_path / "finger.pgm"
    synthetic_finger.save_pgm(pgm)
    assert kvoptical.FingerImage.load_pgm(pgm) == synthetic_finger
