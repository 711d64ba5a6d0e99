// The header's sizes, limits and result codes, under the header's names
// without the KV_ prefix (KV_IMAGE_BYTES is Kv.ImageBytes). A test checks
// every number against include/kvoptical.h and include/kvoptical_gallery.h.
namespace Kvoptical
{
    public static class Kv
    {
        public const int ImageWidth = 256;
        public const int ImageHeight = 304;
        /// <summary>256 x 304, 8-bit grey, rows from the top.</summary>
        public const int ImageBytes = 77824;
        /// <summary>A feature or enrolment template.</summary>
        public const int TemplateBytes = 256;
        /// <summary>The Base64 text of a template, without terminator.</summary>
        public const int TemplateBase64Chars = 344;
        public const int DllVersionBytes = 41;
        public const int AlgVersionBytes = 100;
        /// <summary>A finger image record with its 8-byte authentication code.</summary>
        public const int IsoRecordBytes = 77878;

        public const int Ok = 0;
        public const int ErrDevice = -1;
        public const int ErrCancelled = -2;
        public const int ErrTimeout = -3;
        public const int ErrLiftRead = -5;
        public const int ErrBadIndex = -10;
        public const int ErrBusy = -11;
        public const int ErrServiceUnreachable = -12;
        public const int ErrServiceNoReply = -13;
        public const int ErrServiceBadRequest = -14;

        public const int Fail = -1;
        public const int TzTooLittleFinger = 1;
        public const int TzPoorFeatures = 2;
        public const int ErrNotARecord = -2;

        public const int GalleryMaxSecurityLevel = 5;

        /// <summary>Device indexes run from 0 to this.</summary>
        public const int MaxDeviceIndex = 15;
        /// <summary>The security level of kvFingerMatch256's own decision.</summary>
        public const int DefaultSecurityLevel = 3;

        internal const int DeviceVersionBytes = 20;
        internal const int DeviceSerialBytes = 8;
        internal const int DeviceLogoBytes = 24;
    }
}
