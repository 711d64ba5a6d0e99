using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using NUnit.Framework;

namespace Kvoptical.Tests
{
    // Where the test files are: the project (KV_SOURCE_DIR), its fixtures, the
    // real images of ../shared/data beside it, and the synthetic finger images
    // the test script writes (KV_DOTNET_WORK).
    internal static class TestData
    {
        internal static string SourceDir
        {
            get { return Environment("KV_SOURCE_DIR"); }
        }

        internal static string Fixture(string name)
        {
            return Path.Combine(SourceDir, "tests", "fixtures", name);
        }

        internal static string WorkDir
        {
            get { return Environment("KV_DOTNET_WORK"); }
        }

        internal static byte[] SyntheticFinger
        {
            get { return File.ReadAllBytes(Path.Combine(WorkDir, "synthetic_finger.raw")); }
        }

        internal static byte[] OtherFinger
        {
            get { return File.ReadAllBytes(Path.Combine(WorkDir, "other_finger.raw")); }
        }

        internal static string DataDir
        {
            get { return Path.GetFullPath(Path.Combine(SourceDir, "..", "shared", "data")); }
        }

        // Every captured-form image: "<set>/<finger>_<impression>" and its path, in
        // the order of the C tests (sorted paths).
        internal static List<KeyValuePair<string, string>> CapturedImages()
        {
            if (!Directory.Exists(DataDir))
                Assert.Ignore("no real images: " + DataDir + " is absent");
            var paths = new List<string>();
            foreach (string set in Directory.GetDirectories(DataDir))
            {
                string folder = Path.Combine(set, "256x304");
                if (Directory.Exists(folder)) paths.AddRange(Directory.GetFiles(folder, "*.pgm"));
            }
            paths.Sort(string.CompareOrdinal);
            return paths.Select(p => new KeyValuePair<string, string>(
                                    Path.GetFileName(Path.GetDirectoryName(Path.GetDirectoryName(p))) + "/" +
                                    Path.GetFileNameWithoutExtension(p), p)).ToList();
        }

        // The pixels of a binary PGM of 256 x 304.
        internal static byte[] ReadPgm(string path)
        {
            byte[] bytes = File.ReadAllBytes(path);
            int pos = 2;
            var numbers = new int[3];
            for (int n = 0; n < 3; ++n)
            {
                while (bytes[pos] == '#' || char.IsWhiteSpace((char)bytes[pos]))
                {
                    if (bytes[pos] == '#')
                        while (bytes[pos] != '\n') ++pos;
                    ++pos;
                }
                while (bytes[pos] >= '0' && bytes[pos] <= '9') numbers[n] = numbers[n] * 10 + (bytes[pos++] - '0');
            }
            Assert.That(bytes[0] == 'P' && bytes[1] == '5' && numbers[0] == 256 && numbers[1] == 304, path);
            var pixels = new byte[Kv.ImageBytes];
            Buffer.BlockCopy(bytes, pos + 1, pixels, 0, pixels.Length);
            return pixels;
        }

        // The 64-bit FNV-1a digest the C tests pin templates with.
        internal static string Digest(byte[] bytes)
        {
            ulong h = 14695981039346656037UL;
            foreach (byte b in bytes) h = unchecked((h ^ b) * 1099511628211UL);
            return h.ToString("x16");
        }

        private static string Environment(string name)
        {
            string value = System.Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value)) Assert.Fail(name + " is not set (run scripts/test-dotnet.sh)");
            return value;
        }
    }
}
