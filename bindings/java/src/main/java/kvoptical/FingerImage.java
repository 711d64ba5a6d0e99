package kvoptical;

import com.sun.jna.ptr.IntByReference;

import java.nio.file.Path;
import java.util.Arrays;

/**
 * An 8-bit grey image, rows from the top, 0 black to 255 white: a capture is
 * 256 x 304 pixels at 500 dpi. Immutable.
 */
public final class FingerImage {
    private final int width;
    private final int height;
    private final byte[] pixels;

    private FingerImage(int width, int height, byte[] pixels) {
        this.width = width;
        this.height = height;
        this.pixels = pixels;
    }

    /** A captured image: 77 824 pixels, 256 x 304 (copied). */
    public static FingerImage of(byte[] pixels) {
        KvOptical.checkLength("pixels", pixels, KvOpticalLibrary.KV_IMAGE_BYTES);
        return new FingerImage(KvOpticalLibrary.KV_IMAGE_WIDTH, KvOpticalLibrary.KV_IMAGE_HEIGHT, pixels.clone());
    }

    /** An image of any size up to 77 824 pixels (copied). */
    public static FingerImage of(int width, int height, byte[] pixels) {
        if (width <= 0 || height <= 0 || (long) width * height > KvOpticalLibrary.KV_IMAGE_BYTES)
            throw new IllegalArgumentException("image of " + width + " x " + height + " pixels");
        KvOptical.checkLength("pixels", pixels, width * height);
        return new FingerImage(width, height, pixels.clone());
    }

    static FingerImage wrap(byte[] capture) {
        return new FingerImage(KvOpticalLibrary.KV_IMAGE_WIDTH, KvOpticalLibrary.KV_IMAGE_HEIGHT, capture);
    }

    /** Reads a BMP file written by {@link #saveBmp} (kvReadBMP). */
    public static FingerImage readBmp(Path path) {
        byte[] pixels = new byte[KvOpticalLibrary.KV_IMAGE_BYTES];
        IntByReference width = new IntByReference();
        IntByReference height = new IntByReference();
        int result = KvOptical.library().kvReadBMP(path.toString(), pixels, width, height);
        if (result != 0) throw new KvOpticalException("kvReadBMP", result);
        if (width.getValue() <= 0 || height.getValue() <= 0)
            throw new IllegalArgumentException(path + " holds no image of this library (" + width.getValue() + " x "
                    + height.getValue() + ")");
        int count = width.getValue() * height.getValue();
        return new FingerImage(width.getValue(), height.getValue(), Arrays.copyOf(pixels, count));
    }

    /** Writes the image as an 8-bit grey BMP file (kvSaveBMP). */
    public void saveBmp(Path path) {
        int result = KvOptical.library().kvSaveBMP(path.toString(), pixels, width, height);
        if (result != 0) throw new KvOpticalException("kvSaveBMP", result);
    }

    /** The feature template of this capture (kvGetTz256). */
    public FeatureTemplate extract() {
        if (width != KvOpticalLibrary.KV_IMAGE_WIDTH || height != KvOpticalLibrary.KV_IMAGE_HEIGHT)
            throw new IllegalStateException("features come from 256 x 304 images, not " + width + " x " + height);
        return FeatureTemplate.extract(pixels);
    }

    public int width() {
        return width;
    }

    public int height() {
        return height;
    }

    /** A copy of the pixels. */
    public byte[] pixels() {
        return pixels.clone();
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof FingerImage && ((FingerImage) other).width == width
                && ((FingerImage) other).height == height && Arrays.equals(((FingerImage) other).pixels, pixels);
    }

    @Override
    public int hashCode() {
        return Arrays.hashCode(pixels) * 31 + width;
    }

    @Override
    public String toString() {
        return "FingerImage[" + width + " x " + height + "]";
    }
}
