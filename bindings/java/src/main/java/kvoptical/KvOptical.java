package kvoptical;

import com.sun.jna.Pointer;

import java.nio.charset.Charset;
import java.util.function.Consumer;

/**
 * The library of this process and its module settings.
 *
 * <p>The library is loaded on first use: the one named by the system
 * property {@code kvoptical.library} (a name or a path), else "kvoptical",
 * which JNA finds on {@code jna.library.path}, the system's paths or in this
 * jar for 32- and 64-bit Windows and 64-bit Linux.
 */
public final class KvOptical {
    /** The charset of the library's texts: the Chinese prompt is GBK, which holds ASCII. */
    public static final Charset TEXT_CHARSET = Charset.forName("GBK");

    private static volatile KvOpticalLibrary library;
    private static volatile Consumer<String> messageHandler;

    // The one callback the library is ever given. It lives as long as this
    // class, so the library can never call a callback that was collected,
    // whatever handler is set or cleared while a capture runs.
    private static final KvOpticalLibrary.KvMessageCallback CALLBACK = KvOpticalLibrary.usesStdCall()
            ? (KvOpticalLibrary.StdCallMessageCallback) KvOptical::deliver
            : (KvOpticalLibrary.KvMessageCallback) KvOptical::deliver;

    private KvOptical() {
    }

    /** The loaded library, loading it on the first call. */
    public static KvOpticalLibrary library() {
        KvOpticalLibrary loaded = library;
        if (loaded == null) {
            synchronized (KvOptical.class) {
                loaded = library;
                if (loaded == null) {
                    loaded = KvOpticalLibrary.load(System.getProperty("kvoptical.library", "kvoptical"));
                    library = loaded;
                }
            }
        }
        return loaded;
    }

    /** The library's version text (kvGetDllVersion). */
    public static String dllVersion() {
        byte[] text = new byte[KvOpticalLibrary.KV_DLL_VERSION_BYTES];
        library().kvGetDllVersion(text);
        return zeroTerminated(text);
    }

    /** The algorithm's version text (kvGetAlgVersion). */
    public static String algorithmVersion() {
        byte[] text = new byte[KvOpticalLibrary.KV_ALG_VERSION_BYTES];
        library().kvGetAlgVersion(text);
        return zeroTerminated(text);
    }

    /**
     * Receives the lift prompt during a capture with wait-for-lift, and the
     * empty text at the end of every capture that opened a sensor; null for
     * none. The handler runs on the capturing thread. The library forgets its
     * callback when a capture goes to the capture service: {@link Sensor}
     * sets it again before each capture.
     */
    public static void setMessageHandler(Consumer<String> handler) {
        messageHandler = handler;
        installMessageHandler();
    }

    /** The language of the lift prompt: 1 (the initial setting) Chinese, any other English. */
    public static void setLanguage(int language) {
        library().kvSetLanguage(language);
    }

    /** The window ({@code HWND}) captures draw into, e.g. from {@code Native.getComponentPointer}; null for none. */
    public static void setImageWindow(Pointer window) {
        library().kvSetImageWnd(window);
    }

    /** Base64 (RFC 4648, no line breaks) of any bytes, by the library's codec. */
    public static String base64Encode(byte[] bytes) {
        if (bytes == null) throw new NullPointerException("bytes");
        if (bytes.length == 0) return "";
        int length = (bytes.length + 2) / 3 * 4;
        byte[] text = new byte[length];
        int written = library().kvBase64Encode(bytes, bytes.length, text, length);
        if (written != length) throw new KvOpticalException("kvBase64Encode", written);
        return new String(text, java.nio.charset.StandardCharsets.US_ASCII);
    }

    /** The bytes of a Base64 text (a nonzero multiple of 4 characters), by the library's codec. */
    public static byte[] base64Decode(String text) {
        if (text == null) throw new NullPointerException("text");
        byte[] chars = text.getBytes(java.nio.charset.StandardCharsets.ISO_8859_1);
        if (chars.length == 0 || chars.length % 4 != 0)
            throw new IllegalArgumentException("a Base64 text is a nonzero multiple of 4 characters");
        byte[] bytes = new byte[chars.length / 4 * 3];
        int written = library().kvBase64Decode(chars, chars.length, bytes);
        if (written == 0) throw new KvOpticalException("kvBase64Decode", 0);
        return java.util.Arrays.copyOf(bytes, written);
    }

    static void installMessageHandler() {
        library().kvSetDisplayFunc(messageHandler == null ? null : CALLBACK);
    }

    private static void deliver(Pointer text) {
        Consumer<String> handler = messageHandler;
        if (handler == null) return;
        String message = text == null ? "" : new String(text.getByteArray(0, length(text)), TEXT_CHARSET);
        try {
            handler.accept(message);
        } catch (RuntimeException e) {
            // Nothing may unwind into the library's capture loop.
            Thread t = Thread.currentThread();
            t.getUncaughtExceptionHandler().uncaughtException(t, e);
        }
    }

    private static int length(Pointer text) {
        int n = 0;
        while (text.getByte(n) != 0) n++;
        return n;
    }

    static String zeroTerminated(byte[] text) {
        int n = 0;
        while (n < text.length && text[n] != 0) n++;
        return new String(text, 0, n, TEXT_CHARSET);
    }

    static void checkIndex(int index) {
        if (index < 0 || index > 15) throw new IllegalArgumentException("device index " + index + " outside 0 to 15");
    }

    static void checkLength(String what, byte[] bytes, int length) {
        if (bytes == null) throw new NullPointerException(what);
        if (bytes.length != length)
            throw new IllegalArgumentException(what + " has " + bytes.length + " bytes, not " + length);
    }
}
