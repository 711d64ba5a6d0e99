package kvoptical;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import java.io.IOException;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

import org.junit.Test;

/** The gallery through the binding, on the committed synthetic template. */
public class GalleryTest {
    @Test
    public void enrolIdentifyAndRemove() throws IOException {
        FeatureTemplate t = FeatureTemplate.fromBytes(Files.readAllBytes(TestData.fixture("synthetic_finger.tz")));
        FeatureTemplate unreadable = FeatureTemplate.fromBytes(new byte[256]);
        try (Gallery gallery = new Gallery(2)) {
            gallery.add(7, t);
            gallery.add(0xFFFFFFF0, t.toBase64());
            assertEquals(2, gallery.size());
            expectFailure(() -> gallery.add(7, t), "kvGalleryAdd");
            expectFailure(() -> gallery.add(8, unreadable), "kvGalleryAdd");

            List<Gallery.Candidate> candidates = gallery.identify(t, 3, 10);
            assertEquals(2, candidates.size());
            // equal scores by ascending id, the ids read as unsigned
            assertEquals(Arrays.asList(7, 0xFFFFFFF0), Arrays.asList(candidates.get(0).id(), candidates.get(1).id()));
            assertEquals(candidates.get(0).score(), candidates.get(1).score());
            assertTrue(candidates.get(0).score() >= 42);
            assertEquals(candidates.subList(0, 1), gallery.identify(t, 3, 1));
            assertEquals(Collections.emptyList(), gallery.identify(t, 3, 0));

            // A probe the matcher cannot read scores 0: only level 0 keeps it.
            assertEquals(Collections.emptyList(), gallery.identify(unreadable, 1, 10));
            assertEquals(Arrays.asList(new Gallery.Candidate(7, 0), new Gallery.Candidate(0xFFFFFFF0, 0)),
                    gallery.identify(unreadable, 0, 10));

            gallery.remove(0xFFFFFFF0);
            expectFailure(() -> gallery.remove(0xFFFFFFF0), "kvGalleryRemove");
            assertEquals(1, gallery.size());
            for (Runnable bad : new Runnable[] {() -> gallery.identify(t, 6, 1), () -> gallery.identify(t, -1, 1),
                    () -> gallery.identify(t, 3, -1), () -> gallery.add(9, "AAAA")}) {
                try {
                    bad.run();
                    fail("a bad argument was taken");
                } catch (IllegalArgumentException expected) {
                    // refused
                }
            }
            gallery.close();
            try {
                gallery.size();
                fail("a closed gallery answered");
            } catch (IllegalStateException expected) {
                // closed
            }
        }
        try {
            new Gallery(-1);
            fail("a negative thread count was taken");
        } catch (IllegalArgumentException expected) {
            // refused
        }
    }

    private static void expectFailure(Runnable call, String function) {
        try {
            call.run();
            fail(function + " succeeded");
        } catch (KvOpticalException e) {
            assertEquals(function, e.getFunction());
            assertEquals(-1, e.getCode());
        }
    }
}
