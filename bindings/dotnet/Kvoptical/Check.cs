using System;

namespace Kvoptical
{
    // Arguments are checked here, before anything reaches the library, which
    // checks neither null pointers nor sizes.
    internal static class Check
    {
        internal static byte[] Bytes(byte[] bytes, int length, string parameter)
        {
            if (bytes == null) throw new ArgumentNullException(parameter);
            if (bytes.Length != length)
                throw new ArgumentException("Expected " + length + " bytes, got " + bytes.Length + ".", parameter);
            return (byte[])bytes.Clone();
        }

        internal static void Length(byte[] bytes, int length, string parameter)
        {
            if (bytes == null) throw new ArgumentNullException(parameter);
            if (bytes.Length != length)
                throw new ArgumentException("Expected " + length + " bytes, got " + bytes.Length + ".", parameter);
        }

        internal static void DeviceIndex(int index, string parameter)
        {
            if (index < 0 || index > Kv.MaxDeviceIndex)
                throw new ArgumentOutOfRangeException(parameter, index, "Device indexes are 0 to 15.");
        }

        // The ASCII bytes of a 344-character template text.
        internal static byte[] Base64Text(string text, string parameter)
        {
            if (text == null) throw new ArgumentNullException(parameter);
            if (text.Length != Kv.TemplateBase64Chars)
                throw new ArgumentException("A template's text is " + Kv.TemplateBase64Chars + " characters, got " +
                                            text.Length + ".", parameter);
            var bytes = new byte[text.Length];
            for (int i = 0; i < text.Length; ++i)
            {
                if (text[i] > 0x7F) throw new ArgumentException("A template's text is ASCII.", parameter);
                bytes[i] = (byte)text[i];
            }
            return bytes;
        }
    }
}
