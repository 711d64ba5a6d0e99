"""The child interpreter of the Ctrl+C test: captures on a simulated sensor
that shows no finger, says "capturing" once the capture runs, and waits for
SIGINT. Then it captures again on the same sensor, and ends with the
KeyboardInterrupt.

    interrupted_capture.py CAPTURE_FLAGS_NAME FINGER_PGM
"""

import sys
import threading

import kvoptical
import sim


def main() -> None:
    flags, finger_path = sys.argv[1], sys.argv[2]
    sim.use_capture_flags(flags)
    sim.reset()
    position = sim.add_sensor()
    sim.no_finger(position)
    (sensor,) = kvoptical.sensors()

    def announce() -> None:
        if sim.wait_until_busy(sensor.index):
            print("capturing", flush=True)

    threading.Thread(target=announce, daemon=True).start()
    try:
        sensor.capture(timeout=None)
        print("the capture returned", flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
        print("sensor busy" if sim.busy(sensor.index) else "sensor free", flush=True)
        finger = kvoptical.FingerImage.load_pgm(finger_path)
        sim.library().kvSimClearTimeline(position)
        sim.finger(position, finger)
        image = sensor.capture(timeout=60)
        print("next capture: " + ("the finger" if sim.captured_finger(image, finger) else "another image"), flush=True)
        raise


if __name__ == "__main__":
    main()
