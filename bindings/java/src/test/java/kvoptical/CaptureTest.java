package kvoptical;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CancellationException;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;

import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** Captures through the binding from the simulated sensors of the test variant. */
public class CaptureTest {
    private static final byte[] GBK_PROMPT = {(byte) 0xC7, (byte) 0xEB, (byte) 0xC4, (byte) 0xC3, (byte) 0xBF,
            (byte) 0xAA, (byte) 0xCA, (byte) 0xD6, (byte) 0xD6, (byte) 0xB8, 0x2E, 0x2E, 0x2E};

    private KvOpticalSimLibrary sim;

    @Before
    public void simulatedComputer() {
        sim = TestData.sim();
        sim.kvSimReset();
        sim.kvSimUseSimulatedClock(1);
    }

    @After
    public void settingsBack() {
        KvOptical.setMessageHandler(null);
        KvOptical.setLanguage(1);
        sim.kvSimReset();
        assertArrayEquals("capture flags left set", new byte[32], captureFlags());
    }

    @Test
    public void aFingerIsCapturedAsTheSensorShowsIt() {
        byte[] finger = TestData.syntheticFinger();
        assertEquals(0, sim.kvSimAddSensor(null));
        assertEquals(1, sim.kvSimAddSensor(null));
        assertEquals(0, sim.kvSimAddNoFinger(1, 500));
        assertEquals(0, sim.kvSimAddFinger(1, finger, KvOpticalSimLibrary.KV_SIM_FOREVER));
        assertEquals(2, Sensor.count());

        FingerImage image = Sensor.at(1).capture(Duration.ofSeconds(5), false);
        assertTrue(sameFinger(image.pixels(), finger));
        assertTrue(sim.kvSimFramesSent(1) > 10);
        assertEquals(Arrays.asList(0, 0), Arrays.asList(sim.kvSimOutput(1, 1), sim.kvSimOutput(1, 2)));

        FingerImageRecord record = Sensor.at(1).captureRecord(Duration.ZERO, false);
        byte[] bytes = record.toByteArray();
        assertEquals("FIR", new String(bytes, 0, 3, java.nio.charset.StandardCharsets.US_ASCII));
        assertArrayEquals(image.pixels(), Arrays.copyOfRange(bytes, 46, 46 + KvOpticalLibrary.KV_IMAGE_BYTES));
        assertEquals(20, Sensor.at(1).version().length);
        assertEquals(8, Sensor.at(1).serial().length);
        assertEquals(24, Sensor.at(1).logo().length);
    }

    @Test
    public void failuresCarryTheResultCode() {
        assertEquals(0, sim.kvSimAddSensor(null));
        Object[][] cases = {
                // no finger within the limit
                {(Runnable) () -> Sensor.at(0).capture(Duration.ofMillis(300), false), "kvGetImage", -3},
                // no sensor at index 1, and no capture service
                {(Runnable) () -> Sensor.at(1).capture(Duration.ofMillis(300), false), "kvGetImage", -12},
                {(Runnable) () -> Sensor.at(1).serial(), "kvGetDeviceSerial", -12},
        };
        for (Object[] c : cases) {
            try {
                ((Runnable) c[0]).run();
                fail(c[1] + " succeeded");
            } catch (KvOpticalException e) {
                assertEquals(c[1], e.getFunction());
                assertEquals(e.getMessage(), c[2], e.getCode());
            }
        }
        sim.kvSimReset();
        try {
            Sensor.count();
            fail("sensors counted without sensors or service");
        } catch (KvOpticalException e) {
            assertEquals(KvOpticalLibrary.KV_ERR_SERVICE_UNREACHABLE, e.getCode());
        }
    }

    @Test
    public void theLiftPromptComesInTheLanguageSet() {
        byte[] finger = TestData.syntheticFinger();
        Object[][] cases = {{1, new String(GBK_PROMPT, KvOptical.TEXT_CHARSET)}, {0, "Please remove finger..."},
                {2, "Please remove finger..."}};
        assertEquals("请拿开手指...", cases[0][1]);
        assertEquals(0, sim.kvSimAddSensor(null));
        for (Object[] c : cases) {
            sim.kvSimClearTimeline(0);
            sim.kvSimAddFinger(0, finger, 300);
            sim.kvSimAddNoFinger(0, KvOpticalSimLibrary.KV_SIM_FOREVER);
            List<String> messages = Collections.synchronizedList(new ArrayList<String>());
            KvOptical.setMessageHandler(messages::add);
            KvOptical.setLanguage((Integer) c[0]);
            Sensor.at(0).capture(Duration.ofSeconds(5), true);
            assertEquals(Arrays.asList(c[1], ""), messages);
        }
    }

    @Test
    public void aSecondCaptureOnTheIndexIsRefusedAndCancelStopsTheFirst() throws Exception {
        sim.kvSimUseSimulatedClock(0);
        assertEquals(0, sim.kvSimAddSensor(null));
        CompletableFuture<FingerImage> first = Sensor.at(0).captureAsync(Duration.ZERO, false);
        waitUntilBusy(0);
        try {
            Sensor.at(0).capture(Duration.ZERO, false);
            fail("a second capture ran");
        } catch (KvOpticalException e) {
            assertEquals(KvOpticalLibrary.KV_ERR_BUSY, e.getCode());
        }
        assertFalse(first.isDone());
        assertTrue(first.cancel(true));
        assertTrue(first.isCancelled());
        assertArrayEquals(new byte[32], captureFlags());
        try {
            first.get();
            fail("a cancelled capture gave an image");
        } catch (CancellationException expected) {
            // cancelled
        }
    }

    @Test
    public void aCancelledCaptureEndsWithCancelledAndAFutureCancelledEarlyNeverHangs() throws Exception {
        sim.kvSimUseSimulatedClock(0);
        assertEquals(0, sim.kvSimAddSensor(null));
        // Cancelled by another thread of this program: the capture ends with -2.
        CompletableFuture<FingerImage> capture = Sensor.at(0).captureAsync(Duration.ZERO, false);
        waitUntilBusy(0);
        Sensor.at(0).cancelCapture();
        try {
            capture.get(5, TimeUnit.SECONDS);
            fail("a cancelled capture gave an image");
        } catch (ExecutionException e) {
            assertEquals(KvOpticalLibrary.KV_ERR_CANCELLED, ((KvOpticalException) e.getCause()).getCode());
        }
        // A future cancelled at once, before or after its capture began.
        for (int i = 0; i < 10; i++) {
            CompletableFuture<FingerImage> f = Sensor.at(0).captureAsync(Duration.ZERO, false);
            if (i % 2 == 1) Thread.sleep(20);
            assertTrue(f.cancel(true));
            assertArrayEquals("round " + i, new byte[32], captureFlags());
        }
    }

    /** The simulated frame keeps rows 3, 7, ..., 303 of a finger image exactly through the resampling. */
    private static boolean sameFinger(byte[] captured, byte[] finger) {
        for (int r = 3; r < 304; r += 4)
            if (!Arrays.equals(Arrays.copyOfRange(captured, r * 256, r * 256 + 256),
                    Arrays.copyOfRange(finger, r * 256, r * 256 + 256)))
                return false;
        return true;
    }

    private byte[] captureFlags() {
        byte[] flags = new byte[32];
        sim.kvSimReadCaptureFlags(flags);
        return flags;
    }

    private void waitUntilBusy(int index) throws InterruptedException {
        long deadline = System.nanoTime() + 5_000_000_000L;
        while (captureFlags()[16 + index] == 0) {
            if (System.nanoTime() > deadline) fail("the capture did not start");
            Thread.sleep(5);
        }
    }
}
