package kvoptical;

import com.sun.jna.Callback;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.win32.StdCallLibrary;

/**
 * The exports of the library as they are declared in {@code kvoptical.h} and
 * {@code kvoptical_gallery.h}, one method each, with the header's constants.
 * Buffers are passed as byte arrays of at least the sizes the header gives;
 * the library checks neither their length nor null. Prefer the classes of
 * this package ({@link Sensor}, {@link FingerImage}, {@link FeatureTemplate},
 * {@link Gallery}), which check their arguments first.
 *
 * <p>On 32-bit Windows the exports use the standard calling convention:
 * {@link #load(String)} then binds them through {@link StdCall}, elsewhere
 * through this interface as it is.
 */
public interface KvOpticalLibrary extends Library {
    int KV_IMAGE_WIDTH = 256;
    int KV_IMAGE_HEIGHT = 304;
    int KV_IMAGE_BYTES = 77824;
    int KV_TEMPLATE_BYTES = 256;
    int KV_TEMPLATE_BASE64_CHARS = 344;
    int KV_DLL_VERSION_BYTES = 41;
    int KV_ALG_VERSION_BYTES = 100;
    int KV_ISO_RECORD_BYTES = 77878;

    int KV_OK = 0;
    int KV_ERR_DEVICE = -1;
    int KV_ERR_CANCELLED = -2;
    int KV_ERR_TIMEOUT = -3;
    int KV_ERR_LIFT_READ = -5;
    int KV_ERR_BAD_INDEX = -10;
    int KV_ERR_BUSY = -11;
    int KV_ERR_SERVICE_UNREACHABLE = -12;
    int KV_ERR_SERVICE_NO_REPLY = -13;
    int KV_ERR_SERVICE_BAD_REQUEST = -14;

    int KV_FAIL = -1;
    int KV_TZ_TOO_LITTLE_FINGER = 1;
    int KV_TZ_POOR_FEATURES = 2;
    int KV_ERR_NOT_A_RECORD = -2;

    int KV_GALLERY_MAX_SECURITY_LEVEL = 5;

    /** The message callback: a zero-terminated 8-bit text (GBK for the Chinese prompt). */
    interface KvMessageCallback extends Callback {
        void invoke(Pointer text);
    }

    /** The callback type the library calls with the standard calling convention (32-bit Windows). */
    interface StdCallMessageCallback extends KvMessageCallback, StdCallLibrary.StdCallCallback {
    }

    // Module settings.
    int kvSetDisplayFunc(KvMessageCallback callback);

    void kvSetImageWnd(Pointer window);

    void kvSetLanguage(int language);

    int kvGetDllVersion(byte[] text);

    // The sensor.
    int kvGetDeviceNum(IntByReference count);

    int kvGetImage(int index, byte[] image, int timeLimitMs, int waitForLift);

    void kvCancelGetImage(int index);

    int kvGetDeviceVersion(int index, byte[] version);

    int kvGetDeviceSerial(int index, byte[] serial);

    int kvGetDeviceLogo(int index, byte[] logo);

    // Base64, files and records.
    int kvBase64Encode(byte[] source, int length, byte[] text, int capacity);

    int kvBase64Decode(byte[] text, int length, byte[] bytes);

    int kvSaveBMP(String path, byte[] image, int width, int height);

    int kvReadBMP(String path, byte[] image, IntByReference width, IntByReference height);

    int kvISOImageToFile(String path, byte[] record);

    int kvGetISOImage(int index, byte[] record, int timeLimitMs, int waitForLift);

    // The fingerprint algorithm.
    int kvGetTz256(byte[] image, byte[] featureTemplate);

    int kvGetTzBase64(byte[] image, byte[] featureText);

    int kvGetMB256(byte[] first, byte[] second, byte[] third, byte[] enrolmentTemplate);

    int kvGetMBBase64(byte[] firstText, byte[] secondText, byte[] thirdText, byte[] enrolmentText);

    int kvFingerMatch256(byte[] enrolledTemplate, byte[] featureTemplate, int unused);

    int kvFingerMatchBase64(byte[] enrolledText, byte[] featureText, int unused);

    int kvGetAlgVersion(byte[] version);

    // The gallery (kvoptical_gallery.h); ids are unsigned 32-bit numbers.
    Pointer kvGalleryCreate(int threads);

    int kvGalleryAdd(Pointer gallery, int id, byte[] enrolledTemplate);

    int kvGalleryAddBase64(Pointer gallery, int id, byte[] enrolledText);

    int kvGalleryRemove(Pointer gallery, int id);

    int kvGalleryIdentify(Pointer gallery, byte[] featureTemplate, int securityLevel, int maxCandidates, int[] ids,
            int[] scores);

    int kvGalleryCount(Pointer gallery);

    void kvGalleryDestroy(Pointer gallery);

    /** The same exports bound with the standard calling convention. */
    interface StdCall extends KvOpticalLibrary, StdCallLibrary {
    }

    /** Whether the exports use the standard calling convention here: 32-bit Windows. */
    static boolean usesStdCall() {
        return Platform.isWindows() && !Platform.is64Bit();
    }

    /**
     * Loads the library by name ("kvoptical": from {@code jna.library.path},
     * the system's paths, then this jar's {@code win32-x86/},
     * {@code win32-x86-64/} or {@code linux-x86-64/}) or by path.
     */
    static KvOpticalLibrary load(String nameOrPath) {
        return usesStdCall() ? Native.load(nameOrPath, StdCall.class) : Native.load(nameOrPath, KvOpticalLibrary.class);
    }
}
