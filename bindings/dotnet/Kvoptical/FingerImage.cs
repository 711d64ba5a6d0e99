using System;
using System.IO;

namespace Kvoptical
{
    /// <summary>
    /// An 8-bit grey image, rows from the top: a capture (256 x 304) or the
    /// contents of a BMP file.
    /// </summary>
    public sealed class FingerImage
    {
        private readonly byte[] pixels;

        /// <summary>A captured image: 256 x 304 bytes (copied).</summary>
        public FingerImage(byte[] pixels) : this(pixels, Kv.ImageWidth, Kv.ImageHeight)
        {
        }

        /// <summary>An image of width x height bytes (copied), at most 77 824 of them.</summary>
        public FingerImage(byte[] pixels, int width, int height)
        {
            if (pixels == null) throw new ArgumentNullException("pixels");
            if (width <= 0) throw new ArgumentOutOfRangeException("width", width, "The width is positive.");
            if (height <= 0) throw new ArgumentOutOfRangeException("height", height, "The height is positive.");
            if ((long)width * height > Kv.ImageBytes)
                throw new ArgumentException("An image holds at most " + Kv.ImageBytes + " pixels.", "pixels");
            this.pixels = Check.Bytes(pixels, width * height, "pixels");
            Width = width;
            Height = height;
        }

        private FingerImage(byte[] pixels, int width, int height, bool owned)
        {
            this.pixels = pixels;
            Width = width;
            Height = height;
        }

        // Wraps a buffer the library wrote, without a copy.
        internal static FingerImage Own(byte[] captured)
        {
            return new FingerImage(captured, Kv.ImageWidth, Kv.ImageHeight, true);
        }

        public int Width { get; private set; }
        public int Height { get; private set; }

        /// <summary>The grey value at column x, row y (0 black, 255 white).</summary>
        public byte this[int x, int y]
        {
            get
            {
                if (x < 0 || x >= Width) throw new ArgumentOutOfRangeException("x");
                if (y < 0 || y >= Height) throw new ArgumentOutOfRangeException("y");
                return pixels[y * Width + x];
            }
        }

        /// <summary>The pixels, rows from the top (a copy).</summary>
        public byte[] ToArray()
        {
            return (byte[])pixels.Clone();
        }

        /// <summary>
        /// Whether the library finds enough finger in the image for a template
        /// (its extraction's test: at least 40 % of the image). The capture's own
        /// presence test, which the library runs on every frame, is not one of
        /// its exports.
        /// </summary>
        public bool HasEnoughFinger
        {
            get
            {
                var features = new byte[Kv.TemplateBytes];
                return NativeMethods.kvGetTz256(CapturedPixels("this"), features) != Kv.TzTooLittleFinger;
            }
        }

        /// <summary>Writes the image as an 8-bit grey BMP file.</summary>
        public void SaveBmp(string path)
        {
            byte[] file = Text.PathBytes(path, "path");
            int result = NativeMethods.kvSaveBMP(file, pixels, Width, Height);
            if (result != 0) throw new KvopticalException("kvSaveBMP", result);
        }

        /// <summary>
        /// Reads a BMP file written by <see cref="SaveBmp"/> (or the library).
        /// Throws <see cref="KvopticalException"/> when the file cannot be opened
        /// or its pixels would not fit an image, and InvalidDataException when
        /// it holds no pixels (a top-down or empty BMP).
        /// </summary>
        public static FingerImage LoadBmp(string path)
        {
            byte[] file = Text.PathBytes(path, "path");
            var buffer = new byte[Kv.ImageBytes];
            int width = 0;
            int height = 0;
            int result = NativeMethods.kvReadBMP(file, buffer, ref width, ref height);
            if (result != 0) throw new KvopticalException("kvReadBMP", result);
            if (width <= 0 || height <= 0)
                throw new InvalidDataException("The BMP file holds no pixels the library reads (" + width + " x " +
                                               height + ").");
            if (width * height == Kv.ImageBytes) return new FingerImage(buffer, width, height, true);
            var pixels = new byte[width * height];
            Buffer.BlockCopy(buffer, 0, pixels, 0, pixels.Length);
            return new FingerImage(pixels, width, height, true);
        }

        // The pixels of a captured image, for the algorithm.
        internal byte[] CapturedPixels(string parameter)
        {
            if (Width != Kv.ImageWidth || Height != Kv.ImageHeight)
                throw new ArgumentException("The algorithm takes captured images of 256 x 304 pixels.", parameter);
            return pixels;
        }
    }

    /// <summary>
    /// A finger image record as kvGetISOImage writes it: the 46-byte header,
    /// the 256 x 304 image and the 8-byte authentication code.
    /// </summary>
    public sealed class FingerImageRecord
    {
        private const int HeaderBytes = 46;
        private readonly byte[] bytes;

        /// <summary>A record from its 77 878 bytes (copied).</summary>
        public FingerImageRecord(byte[] bytes)
        {
            this.bytes = Check.Bytes(bytes, Kv.IsoRecordBytes, "bytes");
        }

        private FingerImageRecord(byte[] bytes, bool owned)
        {
            this.bytes = bytes;
        }

        internal static FingerImageRecord Own(byte[] captured)
        {
            return new FingerImageRecord(captured, true);
        }

        /// <summary>The record's 77 878 bytes (a copy).</summary>
        public byte[] ToArray()
        {
            return (byte[])bytes.Clone();
        }

        /// <summary>The captured image the record holds after its header.</summary>
        public FingerImage Image
        {
            get
            {
                var pixels = new byte[Kv.ImageBytes];
                Buffer.BlockCopy(bytes, HeaderBytes, pixels, 0, Kv.ImageBytes);
                return FingerImage.Own(pixels);
            }
        }

        /// <summary>
        /// Writes the record's image as a BMP file, with the width and height of
        /// its header (kvISOImageToFile; the authentication code is not checked).
        /// </summary>
        public void SaveImageAsBmp(string path)
        {
            byte[] file = Text.PathBytes(path, "path");
            int result = NativeMethods.kvISOImageToFile(file, bytes);
            if (result != 0) throw new KvopticalException("kvISOImageToFile", result);
        }
    }
}
