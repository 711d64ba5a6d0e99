using System;

namespace Kvoptical
{
    /// <summary>
    /// A failure the library reported: the export that failed, its result code
    /// and what the code means for that export (the words of the SDK reference).
    /// </summary>
    [Serializable]
    public class KvopticalException : Exception
    {
        public KvopticalException(string function, int resultCode)
            : base(function + ": " + resultCode + " (" + ResultText.Describe(function, resultCode) + ")")
        {
            Function = function;
            ResultCode = resultCode;
        }

        protected KvopticalException(System.Runtime.Serialization.SerializationInfo info,
                                     System.Runtime.Serialization.StreamingContext context)
            : base(info, context)
        {
            Function = info.GetString("Function");
            ResultCode = info.GetInt32("ResultCode");
        }

        /// <summary>The export that returned the code, e.g. "kvGetImage".</summary>
        public string Function { get; private set; }

        /// <summary>The export's result code.</summary>
        public int ResultCode { get; private set; }

        /// <summary>What the code means for that export.</summary>
        public string ResultDescription
        {
            get { return ResultText.Describe(Function, ResultCode); }
        }

        public override void GetObjectData(System.Runtime.Serialization.SerializationInfo info,
                                           System.Runtime.Serialization.StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Function", Function);
            info.AddValue("ResultCode", ResultCode);
        }
    }

    /// <summary>The meaning of each result code of each export, from the SDK reference.</summary>
    public static class ResultText
    {
        private const string ServiceUnreachable = "no sensor here, and the capture service is not reachable";
        private const string ServiceNoReply = "no sensor here, and the capture service did not reply";
        private const string ServiceBadRequest = "the capture service did not understand the request";
        private const string ServiceOwn = "the capture service's own status";

        public static string Describe(string function, int code)
        {
            if (code == 0 && function != "kvBase64Encode" && function != "kvBase64Decode") return "success";
            switch (function)
            {
                case "kvGetImage":
                case "kvGetISOImage":
                case "kvGetDeviceNum":
                    return Capture(code);
                case "kvGetDeviceVersion":
                case "kvGetDeviceSerial":
                case "kvGetDeviceLogo":
                    return SensorInfo(code);
                case "kvGetTz256":
                    if (code == Kv.TzTooLittleFinger) return "too little finger";
                    if (code == Kv.TzPoorFeatures) return "no usable minutiae or too poor a quality";
                    break;
                case "kvGetTzBase64":
                    if (code == Kv.Fail) return "any failure";
                    break;
                case "kvGetMB256":
                case "kvGetMBBase64":
                    if (code == Kv.Fail) return "the three feature templates do not make an enrolment template: each step needs the two to match";
                    break;
                case "kvFingerMatch256":
                case "kvFingerMatchBase64":
                    if (code == Kv.Fail) return "no match";
                    break;
                case "kvBase64Encode":
                    if (code == 0) return "nothing written: the capacity is smaller than the encoded length";
                    break;
                case "kvBase64Decode":
                    if (code == 0) return "invalid text";
                    break;
                case "kvSaveBMP":
                    if (code == Kv.Fail) return "the file cannot be created";
                    break;
                case "kvReadBMP":
                    if (code == Kv.Fail) return "the file cannot be opened or its pixels would not fit";
                    break;
                case "kvISOImageToFile":
                    if (code == Kv.Fail) return "the file cannot be created, or the header's size exceeds 77 824 pixels";
                    if (code == Kv.ErrNotARecord) return "the record does not start with \"FIR\"";
                    break;
                case "kvGalleryCreate":
                    if (code == Kv.Fail) return "the gallery or its threads cannot be had";
                    break;
                case "kvGalleryAdd":
                case "kvGalleryAddBase64":
                    if (code == Kv.Fail) return "a template the matcher would not read or an id already present";
                    break;
                case "kvGalleryRemove":
                    if (code == Kv.Fail) return "the id is absent";
                    break;
                case "kvGalleryIdentify":
                    if (code == Kv.Fail) return "bad arguments, or working memory cannot be had";
                    break;
                case "kvGalleryCount":
                    if (code == Kv.Fail) return "null gallery";
                    break;
            }
            return "unknown result";
        }

        private static string Capture(int code)
        {
            switch (code)
            {
                case Kv.ErrDevice: return "the direct route failed";
                case Kv.ErrCancelled: return "cancelled by kvCancelGetImage";
                case Kv.ErrTimeout: return "no finger within the time limit, or the finger not lifted within it";
                case Kv.ErrLiftRead: return "an image read failed while waiting for the finger to be lifted";
                case Kv.ErrBadIndex: return "device index outside 0 to 15 (nothing touched)";
                case Kv.ErrBusy: return "a capture already runs on this index, in this or another program";
                case Kv.ErrServiceUnreachable: return ServiceUnreachable;
                case Kv.ErrServiceNoReply: return ServiceNoReply;
                case Kv.ErrServiceBadRequest: return ServiceBadRequest;
                default: return ServiceOwn;
            }
        }

        private static string SensorInfo(int code)
        {
            switch (code)
            {
                case -1: return "device index outside 0 to 15, or no sensor at the index";
                case -2: return "the sensor did not reply";
                case -3: return "the sensor replied to another command";
                case -4: return "the sensor reported a failure";
                case Kv.ErrServiceUnreachable: return ServiceUnreachable;
                case Kv.ErrServiceNoReply: return ServiceNoReply;
                case Kv.ErrServiceBadRequest: return ServiceBadRequest;
                default: return ServiceOwn;
            }
        }
    }
}
