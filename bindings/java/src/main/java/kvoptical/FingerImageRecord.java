package kvoptical;

import java.nio.file.Path;

/**
 * A finger image record of 77 878 bytes: the 46-byte header (ISO/IEC
 * 19794-4 layout, 500 ppi, 256 x 304), the image and an 8-byte
 * authentication code. Immutable.
 */
public final class FingerImageRecord {
    private final byte[] bytes;

    private FingerImageRecord(byte[] bytes) {
        this.bytes = bytes;
    }

    /** A stored record of 77 878 bytes (copied). */
    public static FingerImageRecord fromBytes(byte[] bytes) {
        KvOptical.checkLength("record", bytes, KvOpticalLibrary.KV_ISO_RECORD_BYTES);
        return new FingerImageRecord(bytes.clone());
    }

    static FingerImageRecord wrap(byte[] record) {
        return new FingerImageRecord(record);
    }

    /** Writes the record's image as a BMP file (kvISOImageToFile); the authentication code is not checked. */
    public void saveImageAsBmp(Path path) {
        int result = KvOptical.library().kvISOImageToFile(path.toString(), bytes);
        if (result != 0) throw new KvOpticalException("kvISOImageToFile", result);
    }

    /** The 77 878 bytes (a copy). */
    public byte[] toByteArray() {
        return bytes.clone();
    }
}
