package kvoptical;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;
import static org.junit.Assume.assumeNotNull;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

import org.junit.Test;

/** The algorithm through the binding: the same bytes and decisions as the C library on the same fixtures. */
public class AlgorithmTest {
    private static final int BLANK = 0, STRAIGHT_RIDGES = 1;

    @Test
    public void syntheticFingerGivesTheCommittedTemplate() throws IOException {
        byte[] image = TestData.syntheticFinger();
        byte[] before = image.clone();
        FeatureTemplate t = FeatureTemplate.extract(image);
        assertArrayEquals(before, image);
        byte[] expected = Files.readAllBytes(TestData.fixture("synthetic_finger.tz"));
        assertArrayEquals(expected, t.toByteArray());
        assertEquals(t, FingerImage.of(image).extract());

        String text = t.toBase64();
        assertEquals(344, text.length());
        assertTrue(text.endsWith("=="));
        assertEquals(java.util.Base64.getEncoder().encodeToString(expected), text);
        assertEquals(t, FeatureTemplate.fromBase64(text));
        assertEquals(t, FeatureTemplate.fromBytes(expected));
    }

    @Test
    public void extractionFailuresCarryTheirCode() {
        Object[][] cases = {{"blank image", image(BLANK), KvOpticalLibrary.KV_TZ_TOO_LITTLE_FINGER},
                {"straight ridges", image(STRAIGHT_RIDGES), KvOpticalLibrary.KV_TZ_POOR_FEATURES}};
        for (Object[] c : cases) {
            try {
                FeatureTemplate.extract((byte[]) c[1]);
                fail(c[0] + " gave a template");
            } catch (KvOpticalException e) {
                assertEquals(c[0].toString(), c[2], e.getCode());
                assertEquals("kvGetTz256", e.getFunction());
                assertTrue(e.getMessage(), e.getMessage().startsWith("kvGetTz256: " + c[2] + " ("));
            }
        }
    }

    @Test
    public void enrolmentAndVerification() throws IOException {
        FeatureTemplate t = FeatureTemplate.fromBytes(Files.readAllBytes(TestData.fixture("synthetic_finger.tz")));
        FeatureTemplate enrolled = FeatureTemplate.enrol(t, t, t);
        assertTrue(enrolled.matches(t));
        FeatureTemplate nothing = FeatureTemplate.fromBytes(new byte[256]);
        assertFalse(enrolled.matches(nothing));
        try {
            FeatureTemplate.enrol(t, t, nothing);
            fail("an enrolment with an empty template");
        } catch (KvOpticalException e) {
            assertEquals(KvOpticalLibrary.KV_FAIL, e.getCode());
        }
    }

    @Test
    public void badInputIsRefusedBeforeTheLibrary() {
        Runnable[] calls = {
                () -> FeatureTemplate.extract(new byte[KvOpticalLibrary.KV_IMAGE_BYTES - 1]),
                () -> FeatureTemplate.fromBytes(new byte[255]),
                () -> FeatureTemplate.fromBase64("AAAA"),
                () -> FingerImage.of(new byte[100]),
                () -> FingerImage.of(300, 300, new byte[90000]),
                () -> FingerImageRecord.fromBytes(new byte[KvOpticalLibrary.KV_ISO_RECORD_BYTES + 1]),
                () -> KvOptical.base64Decode("YWJ"),
                () -> Sensor.at(16),
                () -> Sensor.at(-1),
        };
        for (int i = 0; i < calls.length; i++) {
            try {
                calls[i].run();
                fail("call " + i + " was not refused");
            } catch (IllegalArgumentException expected) {
                // refused
            }
        }
        try {
            FeatureTemplate.extract(null);
            fail("null image");
        } catch (NullPointerException expected) {
            // refused
        }
    }

    @Test
    public void textsThatAreNotTheBase64OfATemplateAreRefusedByTheLibrary() throws IOException {
        String good = FeatureTemplate.fromBytes(Files.readAllBytes(TestData.fixture("synthetic_finger.tz"))).toBase64();
        for (String bad : new String[] {"\n" + good.substring(1), good.substring(0, 100) + " " + good.substring(101),
                good.substring(0, 342) + "AA"}) {
            try {
                FeatureTemplate.fromBase64(bad);
                fail(bad);
            } catch (KvOpticalException e) {
                assertEquals("kvBase64Decode", e.getFunction());
            }
        }
    }

    @Test
    public void base64CodecAndVersions() {
        assertEquals("YWJj", KvOptical.base64Encode("abc".getBytes(StandardCharsets.US_ASCII)));
        assertArrayEquals("a".getBytes(StandardCharsets.US_ASCII), KvOptical.base64Decode("YQ=="));
        assertEquals("", KvOptical.base64Encode(new byte[0]));
        assertFalse(KvOptical.dllVersion().isEmpty());
        assertFalse(KvOptical.algorithmVersion().isEmpty());
    }

    @Test
    public void bmpFilesAndRecords() throws IOException {
        Path folder = Files.createTempDirectory("kvjava");
        try {
            FingerImage image = FingerImage.of(TestData.syntheticFinger());
            Path bmp = folder.resolve("finger.bmp");
            image.saveBmp(bmp);
            assertEquals(78902, Files.size(bmp));
            assertEquals(image, FingerImage.readBmp(bmp));
            try {
                FingerImage.readBmp(folder.resolve("absent.bmp"));
                fail("an absent file was read");
            } catch (KvOpticalException e) {
                assertEquals(-1, e.getCode());
            }
            byte[] record = new byte[KvOpticalLibrary.KV_ISO_RECORD_BYTES];
            try {
                FingerImageRecord.fromBytes(record).saveImageAsBmp(folder.resolve("record.bmp"));
                fail("a record without FIR was written");
            } catch (KvOpticalException e) {
                assertEquals(KvOpticalLibrary.KV_ERR_NOT_A_RECORD, e.getCode());
            }
            assertFalse(Files.exists(folder.resolve("record.bmp")));
        } finally {
            try (DirectoryStream<Path> files = Files.newDirectoryStream(folder)) {
                for (Path file : files) Files.delete(file);
            }
            Files.delete(folder);
        }
    }

    /**
     * Every real capture of ../shared/data: its feature template, each
     * finger's enrolment of its first three impressions and the decisions
     * against it, line for line as the C library pinned them.
     */
    @Test
    public void realImagesGiveThePinnedTemplatesAndDecisions() throws IOException {
        Path data = TestData.dataDir();
        if (data == null) System.out.println("AlgorithmTest: fingerprint images not found at ../shared/data beside the project; skipping");
        assumeNotNull(data);
        List<Path> paths = new ArrayList<>();
        try (DirectoryStream<Path> sets = Files.newDirectoryStream(data)) {
            for (Path set : sets) {
                Path folder = set.resolve("256x304");
                if (!Files.isDirectory(folder)) continue;
                try (DirectoryStream<Path> files = Files.newDirectoryStream(folder, "*.pgm")) {
                    for (Path file : files) paths.add(file);
                }
            }
        }
        Collections.sort(paths, (a, b) -> a.toString().compareTo(b.toString()));
        StringBuilder results = new StringBuilder();
        // set -> finger -> impression number -> template
        Map<String, Map<String, TreeMap<Integer, FeatureTemplate>>> sets = new TreeMap<>();
        for (Path path : paths) {
            String set = path.getParent().getParent().getFileName().toString();
            String stem = path.getFileName().toString().replaceFirst("\\.pgm$", "");
            int underscore = stem.indexOf('_');
            int result = 0;
            FeatureTemplate t;
            try {
                t = FeatureTemplate.extract(TestData.readPgm(path));
            } catch (KvOpticalException e) {
                result = e.getCode();
                t = FeatureTemplate.fromBytes(new byte[256]);  // the library leaves a zero template
            }
            results.append("tz ").append(set).append('/').append(stem).append(' ').append(result).append(' ')
                    .append(TestData.digest(t.toByteArray())).append('\n');
            sets.computeIfAbsent(set, k -> new TreeMap<>()).computeIfAbsent(stem.substring(0, underscore), k -> new TreeMap<>())
                    .put(Integer.parseInt(stem.substring(underscore + 1)), t);
        }
        for (Map.Entry<String, Map<String, TreeMap<Integer, FeatureTemplate>>> set : sets.entrySet()) {
            for (Map.Entry<String, TreeMap<Integer, FeatureTemplate>> finger : set.getValue().entrySet()) {
                List<FeatureTemplate> impressions = new ArrayList<>(finger.getValue().values());
                if (impressions.size() < 3) continue;
                int result = 0;
                FeatureTemplate enrolled;
                try {
                    enrolled = FeatureTemplate.enrol(impressions.get(0), impressions.get(1), impressions.get(2));
                } catch (KvOpticalException e) {
                    result = e.getCode();
                    enrolled = FeatureTemplate.fromBytes(new byte[256]);  // the library leaves a zero template
                }
                results.append("mb ").append(set.getKey()).append('/').append(finger.getKey()).append(' ').append(result)
                        .append(' ').append(TestData.digest(enrolled.toByteArray())).append(" genuine ");
                for (FeatureTemplate probe : impressions.subList(3, impressions.size()))
                    results.append(enrolled.matches(probe) ? '1' : '0');
                results.append(" impostor ");
                for (Map.Entry<String, TreeMap<Integer, FeatureTemplate>> other : set.getValue().entrySet())
                    if (!other.getKey().equals(finger.getKey()))
                        results.append(enrolled.matches(other.getValue().firstEntry().getValue()) ? '1' : '0');
                results.append('\n');
            }
        }
        List<String> expected = Files.readAllLines(TestData.fixture("real_image_results.txt"), StandardCharsets.UTF_8);
        assertEquals(expected, Arrays.asList(results.toString().split("\n")));
    }

    /** A blank image, or straight ridges along the rows: plenty of finger but no minutia. */
    private static byte[] image(int kind) {
        byte[] image = new byte[KvOpticalLibrary.KV_IMAGE_BYTES];
        for (int y = 0; y < 304; y++)
            for (int x = 0; x < 256; x++)
                image[y * 256 + x] = (byte) (kind == BLANK ? 255 : 40 + 40 * Math.abs(y % 10 - 5));
        return image;
    }
}
