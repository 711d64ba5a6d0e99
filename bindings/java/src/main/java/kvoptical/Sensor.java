package kvoptical;

import com.sun.jna.ptr.IntByReference;

import java.time.Duration;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;

/**
 * The sensor at a device index (0 to 15: the sensors of this computer in the
 * order the system lists its disks, else the capture service's). Nothing is
 * held open: every call finds and opens the sensor afresh.
 */
public final class Sensor {
    private final int index;

    private Sensor(int index) {
        this.index = index;
    }

    /** The sensor at a device index from 0 to 15. */
    public static Sensor at(int index) {
        KvOptical.checkIndex(index);
        return new Sensor(index);
    }

    /** The number of sensors (attached here, else the capture service's). */
    public static int count() {
        IntByReference count = new IntByReference(0);
        int result = KvOptical.library().kvGetDeviceNum(count);
        if (result != 0) throw new KvOpticalException("kvGetDeviceNum", result);
        return count.getValue();
    }

    public int index() {
        return index;
    }

    /** The sensor's 20 version bytes. */
    public byte[] version() {
        byte[] version = new byte[20];
        check("kvGetDeviceVersion", KvOptical.library().kvGetDeviceVersion(index, version));
        return version;
    }

    /** The sensor's 8-byte serial number. */
    public byte[] serial() {
        byte[] serial = new byte[8];
        check("kvGetDeviceSerial", KvOptical.library().kvGetDeviceSerial(index, serial));
        return serial;
    }

    /** The sensor's 24 logo bytes. */
    public byte[] logo() {
        byte[] logo = new byte[24];
        check("kvGetDeviceLogo", KvOptical.library().kvGetDeviceLogo(index, logo));
        return logo;
    }

    /**
     * Captures one image, blocking: frames every 50 ms until a finger lies on
     * the sensor; with {@code waitForLift} it then prompts through the message
     * handler and waits until the finger is lifted. A time limit of zero
     * waits without limit; each waiting phase has the whole limit.
     *
     * @throws KvOpticalException with {@link KvOpticalLibrary#KV_ERR_TIMEOUT},
     *         {@link KvOpticalLibrary#KV_ERR_CANCELLED}, {@link KvOpticalLibrary#KV_ERR_BUSY} ...
     */
    public FingerImage capture(Duration timeLimit, boolean waitForLift) {
        int limit = timeLimitMs(timeLimit);
        byte[] image = new byte[KvOpticalLibrary.KV_IMAGE_BYTES];
        KvOptical.installMessageHandler();
        check("kvGetImage", KvOptical.library().kvGetImage(index, image, limit, waitForLift ? 1 : 0));
        return FingerImage.wrap(image);
    }

    /**
     * The same capture on a thread of its own. {@code cancel(true)} on the
     * future cancels the capture with kvCancelGetImage and waits for it to
     * end (within a few seconds); {@code cancel(false)} only gives up waiting
     * for its result, and the capture goes on until it ends by itself.
     */
    public CompletableFuture<FingerImage> captureAsync(Duration timeLimit, boolean waitForLift) {
        return captureAsync(timeLimit, waitForLift, task -> {
            Thread thread = new Thread(task, "kvoptical capture " + index);
            thread.setDaemon(true);
            thread.start();
        });
    }

    /** The same capture on a thread of the given executor, which should not be shared with short tasks. */
    public CompletableFuture<FingerImage> captureAsync(Duration timeLimit, boolean waitForLift, Executor executor) {
        timeLimitMs(timeLimit);
        if (executor == null) throw new NullPointerException("executor");
        Capture capture = new Capture(index);
        executor.execute(() -> {
            capture.started = true;
            try {
                if (!capture.isCancelled()) capture.complete(capture(timeLimit, waitForLift));
            } catch (Throwable e) {
                capture.completeExceptionally(e);
            } finally {
                capture.finished = true;
            }
        });
        return capture;
    }

    /**
     * Asks the capture running on this index, in this or another program or
     * in the capture service, to stop; waits up to a second for it to end.
     */
    public void cancelCapture() {
        KvOptical.library().kvCancelGetImage(index);
    }

    /** Captures as {@link #capture} and returns the finger image record of the image. */
    public FingerImageRecord captureRecord(Duration timeLimit, boolean waitForLift) {
        int limit = timeLimitMs(timeLimit);
        byte[] record = new byte[KvOpticalLibrary.KV_ISO_RECORD_BYTES];
        KvOptical.installMessageHandler();
        check("kvGetISOImage", KvOptical.library().kvGetISOImage(index, record, limit, waitForLift ? 1 : 0));
        return FingerImageRecord.wrap(record);
    }

    @Override
    public String toString() {
        return "Sensor[" + index + "]";
    }

    private static void check(String function, int result) {
        if (result != 0) throw new KvOpticalException(function, result);
    }

    private static int timeLimitMs(Duration timeLimit) {
        if (timeLimit == null) throw new NullPointerException("timeLimit");
        if (timeLimit.isNegative()) throw new IllegalArgumentException("negative time limit " + timeLimit);
        long ms = timeLimit.toMillis();
        if (ms > Integer.MAX_VALUE) throw new IllegalArgumentException("time limit above " + Integer.MAX_VALUE + " ms");
        return (int) ms;
    }

    private static final class Capture extends CompletableFuture<FingerImage> {
        private final int index;
        // The capture's thread sets started before it looks whether the
        // future was cancelled, and cancel looks at started after it
        // cancelled the future: either the capture never starts or cancel
        // sees it running.
        volatile boolean started;
        volatile boolean finished;

        Capture(int index) {
            this.index = index;
        }

        @Override
        public boolean cancel(boolean mayInterruptIfRunning) {
            boolean cancelled = super.cancel(mayInterruptIfRunning);
            if (cancelled && mayInterruptIfRunning) {
                // A cancel reaches only a capture that has begun: until the
                // library has claimed the index it finds none and returns at
                // once, so ask again until the capture has ended.
                long deadline = System.nanoTime() + 5_000_000_000L;
                while (started && !finished && System.nanoTime() < deadline) {
                    KvOptical.library().kvCancelGetImage(index);
                    if (!finished) sleepBriefly();
                }
            }
            return cancelled;
        }

        private static void sleepBriefly() {
            try {
                Thread.sleep(10);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
