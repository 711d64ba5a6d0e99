using System;

namespace Kvoptical
{
    /// <summary>A 256-byte template: a feature template or an enrolment template.</summary>
    public abstract class Template : IEquatable<Template>
    {
        private readonly byte[] bytes;

        protected Template(byte[] bytes)
        {
            this.bytes = Check.Bytes(bytes, Kv.TemplateBytes, "bytes");
        }

        // Wraps a buffer the library wrote, without a copy.
        internal Template(byte[] bytes, bool owned)
        {
            this.bytes = bytes;
        }

        /// <summary>The template's 256 bytes (a copy).</summary>
        public byte[] ToArray()
        {
            return (byte[])bytes.Clone();
        }

        /// <summary>The 344-character Base64 text of the template.</summary>
        public string ToBase64()
        {
            var text = new byte[Kv.TemplateBase64Chars];
            int written = NativeMethods.kvBase64Encode(bytes, Kv.TemplateBytes, text, Kv.TemplateBase64Chars);
            if (written != Kv.TemplateBase64Chars) throw new KvopticalException("kvBase64Encode", written);
            return Text.Ascii(text);
        }

        internal byte[] Bytes
        {
            get { return bytes; }
        }

        // The 256 bytes of a 344-character Base64 text.
        internal static byte[] DecodeBase64(string text, string parameter)
        {
            byte[] ascii = Check.Base64Text(text, parameter);
            var decoded = new byte[Kv.TemplateBytes + 3];
            int length = NativeMethods.kvBase64Decode(ascii, Kv.TemplateBase64Chars, decoded);
            if (length != Kv.TemplateBytes) throw new KvopticalException("kvBase64Decode", length);
            var bytes = new byte[Kv.TemplateBytes];
            Buffer.BlockCopy(decoded, 0, bytes, 0, Kv.TemplateBytes);
            return bytes;
        }

        public bool Equals(Template other)
        {
            if (ReferenceEquals(other, null) || other.GetType() != GetType()) return false;
            for (int i = 0; i < bytes.Length; ++i)
                if (bytes[i] != other.bytes[i]) return false;
            return true;
        }

        public override bool Equals(object obj)
        {
            return Equals(obj as Template);
        }

        public override int GetHashCode()
        {
            int hash = 17;
            foreach (byte b in bytes) hash = hash * 31 + b;
            return hash;
        }
    }

    /// <summary>The feature template of one captured image.</summary>
    public sealed class FeatureTemplate : Template
    {
        /// <summary>A feature template from its 256 bytes (copied).</summary>
        public FeatureTemplate(byte[] bytes) : base(bytes)
        {
        }

        private FeatureTemplate(byte[] bytes, bool owned) : base(bytes, owned)
        {
        }

        /// <summary>
        /// Extracts the feature template of a captured image (256 x 304 bytes).
        /// Throws <see cref="KvopticalException"/> with result 1 (too little
        /// finger) or 2 (no usable minutiae) when the image gives none.
        /// </summary>
        public static FeatureTemplate Extract(byte[] pixels)
        {
            FeatureTemplate features;
            int result = TryExtract(pixels, out features);
            if (result != 0) throw new KvopticalException("kvGetTz256", result);
            return features;
        }

        public static FeatureTemplate Extract(FingerImage image)
        {
            if (image == null) throw new ArgumentNullException("image");
            return Extract(image.CapturedPixels("image"));
        }

        /// <summary>
        /// The extraction's result code: 0 with the template, or 1 (too little
        /// finger) or 2 (no usable minutiae) with null.
        /// </summary>
        public static int TryExtract(byte[] pixels, out FeatureTemplate features)
        {
            Check.Length(pixels, Kv.ImageBytes, "pixels");
            var bytes = new byte[Kv.TemplateBytes];
            int result = NativeMethods.kvGetTz256(pixels, bytes);
            features = result == 0 ? new FeatureTemplate(bytes, true) : null;
            return result;
        }

        public static FeatureTemplate FromBase64(string text)
        {
            return new FeatureTemplate(DecodeBase64(text, "text"), true);
        }
    }

    /// <summary>The enrolment template made of three feature templates of one finger.</summary>
    public sealed class EnrolmentTemplate : Template
    {
        /// <summary>An enrolment template from its 256 bytes (copied).</summary>
        public EnrolmentTemplate(byte[] bytes) : base(bytes)
        {
        }

        private EnrolmentTemplate(byte[] bytes, bool owned) : base(bytes, owned)
        {
        }

        /// <summary>
        /// The enrolment template of three feature templates of one finger: the
        /// first with the second, then that with the third. Throws
        /// <see cref="KvopticalException"/> (-1) when they do not match each other.
        /// </summary>
        public static EnrolmentTemplate Create(FeatureTemplate first, FeatureTemplate second, FeatureTemplate third)
        {
            EnrolmentTemplate enrolled = TryCreate(first, second, third);
            if (enrolled == null) throw new KvopticalException("kvGetMB256", Kv.Fail);
            return enrolled;
        }

        /// <summary>The same, null when the three do not match each other.</summary>
        public static EnrolmentTemplate TryCreate(FeatureTemplate first, FeatureTemplate second, FeatureTemplate third)
        {
            if (first == null) throw new ArgumentNullException("first");
            if (second == null) throw new ArgumentNullException("second");
            if (third == null) throw new ArgumentNullException("third");
            var bytes = new byte[Kv.TemplateBytes];
            int result = NativeMethods.kvGetMB256(first.Bytes, second.Bytes, third.Bytes, bytes);
            return result == 0 ? new EnrolmentTemplate(bytes, true) : null;
        }

        public static EnrolmentTemplate FromBase64(string text)
        {
            return new EnrolmentTemplate(DecodeBase64(text, "text"), true);
        }

        /// <summary>
        /// Whether the probe comes from this finger. At security level 3 (the
        /// default) this is kvFingerMatch256's decision; levels 1 to 5 take that
        /// level's threshold on the same score (through a gallery of one).
        /// </summary>
        public bool Verify(FeatureTemplate probe, int securityLevel = Kv.DefaultSecurityLevel)
        {
            if (probe == null) throw new ArgumentNullException("probe");
            if (securityLevel < 1 || securityLevel > Kv.GalleryMaxSecurityLevel)
                throw new ArgumentOutOfRangeException("securityLevel", securityLevel, "Security levels are 1 to 5.");
            if (securityLevel == Kv.DefaultSecurityLevel) return NativeMethods.kvFingerMatch256(Bytes, probe.Bytes, 0) == 0;
            return ScoreAtLevel(probe, securityLevel) > 0;
        }

        /// <summary>The matcher's score of the probe against this template (0 to 100).</summary>
        public int Score(FeatureTemplate probe)
        {
            if (probe == null) throw new ArgumentNullException("probe");
            return ScoreAtLevel(probe, 0);
        }

        // The score kept at the level, 0 when the gallery keeps none. A template
        // the matcher would not read matches nothing.
        private int ScoreAtLevel(FeatureTemplate probe, int level)
        {
            using (var gallery = new Gallery(1))
            {
                if (NativeMethods.kvGalleryAdd(gallery.Handle, 0, Bytes) != 0) return 0;
                var found = gallery.Identify(probe, level, 1);
                return found.Count > 0 ? found[0].Score : 0;
            }
        }
    }
}
