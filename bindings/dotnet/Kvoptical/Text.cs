using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Kvoptical
{
    // The library's texts are bytes: the lift prompt in GBK (code page 936)
    // for language 1, English otherwise; paths in the encoding the platform's
    // C library opens files with; version and Base64 texts in ASCII.
    internal static class Text
    {
        private static readonly object Lock = new object();
        private static Encoding gbk;
        private static Encoding pathEncoding;

        // GBK is a superset of ASCII, so it decodes the English prompt too.
        internal static Encoding Gbk
        {
            get
            {
                lock (Lock)
                {
                    if (gbk == null) gbk = CodePage(936, DecoderFallback.ReplacementFallback);
                    return gbk;
                }
            }
        }

        // The zero-terminated text at a pointer the library passed.
        internal static string DecodeMessage(IntPtr text)
        {
            if (text == IntPtr.Zero) return string.Empty;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            if (length == 0) return string.Empty;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Gbk.GetString(bytes);
        }

        // A zero-terminated path. Windows opens it in the system's ANSI code
        // page: a character that page cannot hold is refused rather than
        // replaced by a look-alike (which could name another file).
        internal static byte[] PathBytes(string path, string parameter)
        {
            if (path == null) throw new ArgumentNullException(parameter);
            if (path.Length == 0) throw new ArgumentException("The path is empty.", parameter);
            if (path.IndexOf('\0') >= 0) throw new ArgumentException("The path holds a zero character.", parameter);
            Encoding encoding;
            lock (Lock)
            {
                if (pathEncoding == null)
                    pathEncoding = IsWindows
                        ? CodePage(GetACP(), DecoderFallback.ExceptionFallback)
                        : new UTF8Encoding(false, true);
                encoding = pathEncoding;
            }
            byte[] encoded;
            try
            {
                encoded = encoding.GetBytes(path);
            }
            catch (EncoderFallbackException e)
            {
                throw new ArgumentException("The path holds a character the library cannot open files with.",
                                            parameter, e);
            }
            var bytes = new byte[encoded.Length + 1];
            Buffer.BlockCopy(encoded, 0, bytes, 0, encoded.Length);
            return bytes;
        }

        // The text of a zero-padded byte block.
        internal static string Ascii(byte[] bytes)
        {
            int length = Array.IndexOf(bytes, (byte)0);
            if (length < 0) length = bytes.Length;
            var chars = new char[length];
            for (int i = 0; i < length; ++i) chars[i] = bytes[i] < 0x80 ? (char)bytes[i] : '?';
            return new string(chars);
        }

        internal static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        // .NET Core and later know only a few encodings until the code-page
        // provider of their framework is registered; .NET Framework and Mono
        // know them all.
        private static Encoding CodePage(int codePage, DecoderFallback decoderFallback)
        {
            try
            {
                return Encoding.GetEncoding(codePage, EncoderFallback.ExceptionFallback, decoderFallback);
            }
            catch (Exception e) when (e is ArgumentException || e is NotSupportedException)
            {
                Type provider = Type.GetType("System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
                var instance = provider == null ? null : provider.GetProperty("Instance").GetValue(null) as EncodingProvider;
                if (instance == null) throw;
                Encoding.RegisterProvider(instance);
                return Encoding.GetEncoding(codePage, EncoderFallback.ExceptionFallback, decoderFallback);
            }
        }

        [DllImport("kernel32", ExactSpelling = true)]
        private static extern int GetACP();
    }
}
