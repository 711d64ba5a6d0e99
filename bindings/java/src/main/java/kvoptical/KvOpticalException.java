package kvoptical;

/**
 * A call of the library that did not succeed: the function, its result code
 * and what that code means for the function (the texts of the reference).
 */
public class KvOpticalException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    private final String function;
    private final int code;

    public KvOpticalException(String function, int code) {
        super(function + ": " + code + " (" + describe(function, code) + ")");
        this.function = function;
        this.code = code;
    }

    /** The export that answered, e.g. "kvGetImage". */
    public String getFunction() {
        return function;
    }

    /** Its result code, e.g. {@link KvOpticalLibrary#KV_ERR_TIMEOUT}. */
    public int getCode() {
        return code;
    }

    /** What a result code of an export means. */
    public static String describe(String function, int code) {
        switch (code) {
            case -12:
                return "no sensor here, and the capture service is not reachable";
            case -13:
                return "no sensor here, and the capture service did not reply";
            case -14:
                return "the capture service did not understand the request";
            default:
                break;
        }
        switch (function) {
            case "kvGetImage":
            case "kvGetISOImage":
                switch (code) {
                    case -1: return "no sensor at the index";
                    case -2: return "cancelled by kvCancelGetImage";
                    case -3: return "no finger within the time limit, or the finger not lifted within it";
                    case -5: return "an image read failed while waiting for the finger to be lifted";
                    case -10: return "device index outside 0 to 15";
                    case -11: return "a capture already runs on this index, in this or another program";
                    default: return "the capture service's own code";
                }
            case "kvGetDeviceNum":
                return "the capture service's own code";
            case "kvGetDeviceVersion":
            case "kvGetDeviceSerial":
            case "kvGetDeviceLogo":
                switch (code) {
                    case -1: return "device index outside 0 to 15, or no sensor at the index";
                    case -2: return "the sensor did not reply";
                    case -3: return "the sensor replied to another command";
                    case -4: return "the sensor reported a failure";
                    default: return "the capture service's own code";
                }
            case "kvGetTz256":
                switch (code) {
                    case 1: return "too little finger";
                    case 2: return "no usable minutiae or too poor a quality";
                    default: return "extraction failed";
                }
            case "kvGetTzBase64":
                return "extraction failed";
            case "kvGetMB256":
            case "kvGetMBBase64":
                return "the templates do not make an enrolment: each step needs the two to match";
            case "kvFingerMatchBase64":
            case "kvBase64Decode":
                return "a text that is not the Base64 of a template";
            case "kvBase64Encode":
                return "the capacity is smaller than the encoded length";
            case "kvSaveBMP":
                return "the file cannot be created";
            case "kvReadBMP":
                return "the file cannot be opened or its pixels would not fit";
            case "kvISOImageToFile":
                return code == -2 ? "the record does not start with \"FIR\""
                        : "the file cannot be created, or the header's size exceeds 77 824 pixels";
            case "kvGalleryCreate":
                return "the gallery or its threads cannot be had";
            case "kvGalleryAdd":
            case "kvGalleryAddBase64":
                return "a template the matcher would not read, or an id already present";
            case "kvGalleryRemove":
                return "the id is absent";
            case "kvGalleryIdentify":
                return "bad arguments, or working memory cannot be had";
            default:
                return "failure";
        }
    }
}
