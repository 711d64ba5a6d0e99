package kvoptical;

import com.sun.jna.Pointer;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * One-to-many identification: enrolled templates under ids (unsigned 32-bit
 * numbers, held in an int), searched for a probe on several threads with
 * exactly the scores kvFingerMatch256 decides on. Close it to free it; any
 * number of threads may use it until then.
 */
public final class Gallery implements AutoCloseable {
    /** A candidate of a search: an enrolled id and its score. */
    public static final class Candidate {
        private final int id;
        private final int score;

        Candidate(int id, int score) {
            this.id = id;
            this.score = score;
        }

        public int id() {
            return id;
        }

        public int score() {
            return score;
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof Candidate && ((Candidate) other).id == id && ((Candidate) other).score == score;
        }

        @Override
        public int hashCode() {
            return id * 31 + score;
        }

        @Override
        public String toString() {
            return Integer.toUnsignedString(id) + ":" + score;
        }
    }

    // Calls share the lock; close takes it alone, so the gallery is never
    // destroyed under a call.
    private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
    private Pointer gallery;

    /** A gallery searching on one thread per processor core. */
    public Gallery() {
        this(0);
    }

    /** A gallery searching on the given number of threads (the caller's among them); 0: one per core. */
    public Gallery(int threads) {
        if (threads < 0) throw new IllegalArgumentException("negative thread count " + threads);
        gallery = KvOptical.library().kvGalleryCreate(threads);
        if (gallery == null) throw new KvOpticalException("kvGalleryCreate", KvOpticalLibrary.KV_FAIL);
    }

    /** Adds an enrolled template under id (copied); an id already present or an unreadable template throws. */
    public void add(int id, FeatureTemplate enrolled) {
        if (enrolled == null) throw new NullPointerException("enrolled");
        call("kvGalleryAdd", () -> KvOptical.library().kvGalleryAdd(gallery, id, enrolled.bytes()));
    }

    /** The same from the 344-character Base64 text of the template. */
    public void add(int id, String enrolledText) {
        if (enrolledText == null) throw new NullPointerException("enrolledText");
        if (enrolledText.length() != KvOpticalLibrary.KV_TEMPLATE_BASE64_CHARS)
            throw new IllegalArgumentException("a template's text has 344 characters, not " + enrolledText.length());
        byte[] text = enrolledText.getBytes(StandardCharsets.ISO_8859_1);
        call("kvGalleryAddBase64", () -> KvOptical.library().kvGalleryAddBase64(gallery, id, text));
    }

    /** Removes the template of id; an absent id throws. */
    public void remove(int id) {
        call("kvGalleryRemove", () -> KvOptical.library().kvGalleryRemove(gallery, id));
    }

    /** The number of enrolled templates. */
    public int size() {
        return call("kvGalleryCount", () -> KvOptical.library().kvGalleryCount(gallery));
    }

    /**
     * Up to maxCandidates enrolled templates that match the probe at the
     * security level (1 to 5; 3 is kvFingerMatch256's own decision; 0 keeps
     * everyone), best score first, equal scores by ascending id.
     */
    public List<Candidate> identify(FeatureTemplate probe, int securityLevel, int maxCandidates) {
        if (probe == null) throw new NullPointerException("probe");
        if (securityLevel < 0 || securityLevel > KvOpticalLibrary.KV_GALLERY_MAX_SECURITY_LEVEL)
            throw new IllegalArgumentException("security level " + securityLevel + " outside 0 to 5");
        if (maxCandidates < 0) throw new IllegalArgumentException("negative candidate count " + maxCandidates);
        int[] ids = new int[Math.max(maxCandidates, 1)];
        int[] scores = new int[ids.length];
        int count = call("kvGalleryIdentify", () -> KvOptical.library().kvGalleryIdentify(gallery, probe.bytes(),
                securityLevel, maxCandidates, ids, scores));
        List<Candidate> candidates = new ArrayList<>(count);
        for (int i = 0; i < count; i++) candidates.add(new Candidate(ids[i], scores[i]));
        return Collections.unmodifiableList(candidates);
    }

    /** Stops the gallery's threads and frees it, after the calls under way; later calls throw. */
    @Override
    public void close() {
        lock.writeLock().lock();
        try {
            if (gallery != null) KvOptical.library().kvGalleryDestroy(gallery);
            gallery = null;
        } finally {
            lock.writeLock().unlock();
        }
    }

    private interface NativeCall {
        int run();
    }

    private int call(String function, NativeCall call) {
        lock.readLock().lock();
        try {
            if (gallery == null) throw new IllegalStateException("the gallery is closed");
            int result = call.run();
            if (result < 0) throw new KvOpticalException(function, result);
            return result;
        } finally {
            lock.readLock().unlock();
        }
    }
}
