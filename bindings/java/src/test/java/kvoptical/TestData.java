package kvoptical;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * Where the tests find the project and their inputs, set by
 * scripts/test-java.sh: the project root, the simulated library (also the
 * library of the binding), the synthetic finger drawn by the C tests'
 * support, and the capture flags of this run.
 */
final class TestData {
    private static KvOpticalSimLibrary sim;

    private TestData() {
    }

    static Path root() {
        return Paths.get(required("kvtest.root"));
    }

    static Path fixture(String name) {
        return root().resolve("tests/fixtures").resolve(name);
    }

    /** ../shared/data beside the project, or null when it is absent. */
    static Path dataDir() {
        Path data = root().resolve("../shared/data").normalize();
        return Files.isDirectory(data) ? data : null;
    }

    /** The scripting interface of the library the binding uses, with its own capture flags. */
    static synchronized KvOpticalSimLibrary sim() {
        if (sim == null) {
            KvOptical.library();
            sim = KvOpticalSimLibrary.load(required("kvoptical.library"));
            if (sim.kvSimUseCaptureFlags(required("kvtest.flags")) != 0)
                throw new IllegalStateException("cannot map the capture flags " + System.getProperty("kvtest.flags"));
        }
        return sim;
    }

    /** The synthetic finger of the C tests (256 x 304). */
    static byte[] syntheticFinger() {
        return readPgm(Paths.get(required("kvtest.syntheticImage")));
    }

    /** The pixels of a binary PGM of 256 x 304. */
    static byte[] readPgm(Path path) {
        byte[] file;
        try {
            file = Files.readAllBytes(path);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        int[] pos = {2};
        if (file.length < 2 || file[0] != 'P' || file[1] != '5') throw new IllegalArgumentException(path + ": not P5");
        int width = number(file, pos), height = number(file, pos), max = number(file, pos);
        pos[0]++;
        if (width != 256 || height != 304 || max != 255 || file.length < pos[0] + width * height)
            throw new IllegalArgumentException(path + ": not a 256 x 304 grey image");
        return Arrays.copyOfRange(file, pos[0], pos[0] + width * height);
    }

    private static int number(byte[] file, int[] pos) {
        while (pos[0] < file.length) {
            if (file[pos[0]] == '#') {
                while (pos[0] < file.length && file[pos[0]] != '\n') pos[0]++;
            } else if (Character.isWhitespace(file[pos[0]])) {
                pos[0]++;
            } else {
                break;
            }
        }
        int value = 0;
        while (pos[0] < file.length && file[pos[0]] >= '0' && file[pos[0]] <= '9') value = value * 10 + file[pos[0]++] - '0';
        return value;
    }

    /** The 64-bit FNV-1a digest the fixtures give for a template. */
    static String digest(byte[] bytes) {
        long h = 0xcbf29ce484222325L;
        for (byte b : bytes) h = (h ^ (b & 0xFF)) * 0x100000001b3L;
        return String.format("%016x", h);
    }

    private static String required(String property) {
        String value = System.getProperty(property);
        if (value == null) throw new IllegalStateException("-D" + property + " is not set (run scripts/test-java.sh)");
        return value;
    }
}
