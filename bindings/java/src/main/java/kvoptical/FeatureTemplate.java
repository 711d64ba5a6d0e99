package kvoptical;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A 256-byte template: a feature template of one image, or an enrolment
 * template of three. Both have the same format, and applications store
 * either as bytes or as 344 characters of Base64. Immutable.
 */
public final class FeatureTemplate {
    private final byte[] bytes;

    private FeatureTemplate(byte[] bytes) {
        this.bytes = bytes;
    }

    /**
     * The feature template of a captured image of 77 824 pixels (kvGetTz256).
     *
     * @throws KvOpticalException code {@link KvOpticalLibrary#KV_TZ_TOO_LITTLE_FINGER} or
     *         {@link KvOpticalLibrary#KV_TZ_POOR_FEATURES}
     */
    public static FeatureTemplate extract(byte[] pixels) {
        KvOptical.checkLength("pixels", pixels, KvOpticalLibrary.KV_IMAGE_BYTES);
        byte[] template = new byte[KvOpticalLibrary.KV_TEMPLATE_BYTES];
        int result = KvOptical.library().kvGetTz256(pixels, template);
        if (result != 0) throw new KvOpticalException("kvGetTz256", result);
        return new FeatureTemplate(template);
    }

    /**
     * The enrolment template of three feature templates of one finger
     * (kvGetMB256): the first with the second, then that with the third.
     *
     * @throws KvOpticalException code -1 when a step finds the two do not match
     */
    public static FeatureTemplate enrol(FeatureTemplate first, FeatureTemplate second, FeatureTemplate third) {
        if (first == null || second == null || third == null) throw new NullPointerException("template");
        byte[] template = new byte[KvOpticalLibrary.KV_TEMPLATE_BYTES];
        int result = KvOptical.library().kvGetMB256(first.bytes, second.bytes, third.bytes, template);
        if (result != 0) throw new KvOpticalException("kvGetMB256", result);
        return new FeatureTemplate(template);
    }

    /** A stored template of 256 bytes (copied). */
    public static FeatureTemplate fromBytes(byte[] bytes) {
        KvOptical.checkLength("template", bytes, KvOpticalLibrary.KV_TEMPLATE_BYTES);
        return new FeatureTemplate(bytes.clone());
    }

    /** A stored template from its 344 characters of Base64. */
    public static FeatureTemplate fromBase64(String text) {
        if (text == null) throw new NullPointerException("text");
        if (text.length() != KvOpticalLibrary.KV_TEMPLATE_BASE64_CHARS)
            throw new IllegalArgumentException("a template's text has 344 characters, not " + text.length());
        byte[] chars = text.getBytes(StandardCharsets.ISO_8859_1);
        byte[] template = new byte[KvOpticalLibrary.KV_TEMPLATE_BYTES + 2];
        int written = KvOptical.library().kvBase64Decode(chars, chars.length, template);
        if (written != KvOpticalLibrary.KV_TEMPLATE_BYTES) throw new KvOpticalException("kvBase64Decode", written);
        return new FeatureTemplate(Arrays.copyOf(template, KvOpticalLibrary.KV_TEMPLATE_BYTES));
    }

    /** The 256 bytes (a copy). */
    public byte[] toByteArray() {
        return bytes.clone();
    }

    /** The 344 characters of Base64. */
    public String toBase64() {
        byte[] text = new byte[KvOpticalLibrary.KV_TEMPLATE_BASE64_CHARS];
        int written = KvOptical.library().kvBase64Encode(bytes, bytes.length, text, text.length);
        if (written != text.length) throw new KvOpticalException("kvBase64Encode", written);
        return new String(text, StandardCharsets.US_ASCII);
    }

    /**
     * Whether a feature template comes from the finger of this enrolled
     * template (kvFingerMatch256 with this template as the enrolled one).
     */
    public boolean matches(FeatureTemplate probe) {
        if (probe == null) throw new NullPointerException("probe");
        return KvOptical.library().kvFingerMatch256(bytes, probe.bytes, 0) == 0;
    }

    byte[] bytes() {
        return bytes;
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof FeatureTemplate && Arrays.equals(((FeatureTemplate) other).bytes, bytes);
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(bytes);
    }

    @Override
    public String toString() {
        return "FeatureTemplate[" + toBase64() + "]";
    }
}
