// The algorithm through the binding gives what the C library gives: the
// committed synthetic finger's template, and on every real image the pinned
// templates, enrolments and decisions of tests/fixtures/real_image_results.txt.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Kvoptical.Tests
{
    [TestFixture]
    public class AlgorithmTests
    {
        [Test]
        public void TheSyntheticFingerGivesTheCommittedTemplate()
        {
            byte[] pixels = TestData.SyntheticFinger;
            byte[] before = (byte[])pixels.Clone();
            FeatureTemplate features = FeatureTemplate.Extract(pixels);
            Assert.That(features.ToArray(), Is.EqualTo(File.ReadAllBytes(TestData.Fixture("synthetic_finger.tz"))));
            Assert.That(pixels, Is.EqualTo(before));
            Assert.That(FeatureTemplate.Extract(new FingerImage(pixels)), Is.EqualTo(features));
        }

        [Test]
        public void VersionTextsEndAtTheirZeros()
        {
            StringAssert.IsMatch(@"^kvoptical [0-9.]+ \([^)]+\)$", Sensors.LibraryVersion);
            StringAssert.IsMatch(@"^kvoptical fingerprint algorithm [^\0]+$", Sensors.AlgorithmVersion);
        }

        [Test]
        public void TemplatesGoToBase64AndBack()
        {
            FeatureTemplate features = FeatureTemplate.Extract(TestData.SyntheticFinger);
            string text = features.ToBase64();
            Assert.That(text.Length, Is.EqualTo(Kv.TemplateBase64Chars));
            Assert.That(text, Is.EqualTo(Convert.ToBase64String(features.ToArray())));
            Assert.That(FeatureTemplate.FromBase64(text), Is.EqualTo(features));
            Assert.That(EnrolmentTemplate.FromBase64(text).ToArray(), Is.EqualTo(features.ToArray()));
            // A character outside the alphabet: the library refuses the text.
            var ex = Assert.Throws<KvopticalException>(() => FeatureTemplate.FromBase64("-" + text.Substring(1)));
            Assert.That(ex.Function, Is.EqualTo("kvBase64Decode"));
            Assert.That(ex.ResultCode, Is.EqualTo(0));
        }

        [Test]
        public void ExtractionFailuresCarryTheirCode()
        {
            var blank = Enumerable.Repeat((byte)255, Kv.ImageBytes).ToArray();
            var ex = Assert.Throws<KvopticalException>(() => FeatureTemplate.Extract(blank));
            Assert.That(ex.ResultCode, Is.EqualTo(Kv.TzTooLittleFinger));
            Assert.That(ex.Message, Is.EqualTo("kvGetTz256: 1 (too little finger)"));
            FeatureTemplate none;
            Assert.That(FeatureTemplate.TryExtract(blank, out none), Is.EqualTo(Kv.TzTooLittleFinger));
            Assert.That(none, Is.Null);
            Assert.That(new FingerImage(blank).HasEnoughFinger, Is.False);
            Assert.That(new FingerImage(TestData.SyntheticFinger).HasEnoughFinger, Is.True);
        }

        [Test]
        public void AFingerVerifiesAgainstItselfAndNotAnother()
        {
            FeatureTemplate finger = FeatureTemplate.Extract(TestData.SyntheticFinger);
            FeatureTemplate other = FeatureTemplate.Extract(TestData.OtherFinger);
            EnrolmentTemplate enrolled = EnrolmentTemplate.Create(finger, finger, finger);
            for (int level = 1; level <= Kv.GalleryMaxSecurityLevel; ++level)
            {
                Assert.That(enrolled.Verify(finger, level), Is.True, "level " + level);
                Assert.That(enrolled.Verify(other, level), Is.False, "level " + level);
            }
            Assert.That(enrolled.Score(finger), Is.GreaterThanOrEqualTo(70));
            Assert.That(EnrolmentTemplate.TryCreate(finger, finger, other), Is.Null);
            var ex = Assert.Throws<KvopticalException>(() => EnrolmentTemplate.Create(finger, other, finger));
            Assert.That(ex.Function, Is.EqualTo("kvGetMB256"));
            Assert.That(ex.ResultCode, Is.EqualTo(-1));
        }

        // Bad arguments are refused before the library sees them.
        [Test]
        public void BadArgumentsRaiseArgumentExceptions()
        {
            FeatureTemplate t = FeatureTemplate.Extract(TestData.SyntheticFinger);
            EnrolmentTemplate e = EnrolmentTemplate.Create(t, t, t);
            var cases = new Dictionary<string, TestDelegate>
            {
                {"Extract(null)", () => FeatureTemplate.Extract((byte[])null)},
                {"Extract(short)", () => FeatureTemplate.Extract(new byte[Kv.ImageBytes - 1])},
                {"Extract(small image)", () => FeatureTemplate.Extract(new FingerImage(new byte[100], 10, 10))},
                {"FeatureTemplate(255 bytes)", () => new FeatureTemplate(new byte[255])},
                {"EnrolmentTemplate(null)", () => new EnrolmentTemplate(null)},
                {"FromBase64(343 chars)", () => FeatureTemplate.FromBase64(new string('A', 343))},
                {"FromBase64(non-ASCII)", () => FeatureTemplate.FromBase64(new string('\u00c4', 344))},
                {"Create(null)", () => EnrolmentTemplate.Create(t, null, t)},
                {"Verify(null)", () => e.Verify(null)},
                {"Verify(level 6)", () => e.Verify(t, 6)},
                {"Verify(level 0)", () => e.Verify(t, 0)},
                {"FingerImage(too big)", () => new FingerImage(new byte[Kv.ImageBytes + 2], 2, Kv.ImageBytes / 2 + 1)},
                {"FingerImage(wrong length)", () => new FingerImage(new byte[10], 3, 3)},
                {"SaveBmp(null)", () => new FingerImage(TestData.SyntheticFinger).SaveBmp(null)},
                {"SaveBmp(zero char)", () => new FingerImage(TestData.SyntheticFinger).SaveBmp("a\0b.bmp")},
                {"LoadBmp(empty)", () => FingerImage.LoadBmp("")},
                {"FingerImageRecord(short)", () => new FingerImageRecord(new byte[Kv.IsoRecordBytes - 1])},
                {"Gallery(-1)", () => new Gallery(-1)},
                {"Sensors.GetVersion(16)", () => Sensors.GetVersion(16)},
                {"Sensors.GetSerial(-1)", () => Sensors.GetSerial(-1)},
                {"CaptureAsync(16)", () => Sensors.CaptureAsync(16, TimeSpan.FromSeconds(1))},
                {"CaptureAsync(limit 0)", () => Sensors.CaptureAsync(0, TimeSpan.Zero)},
                {"CaptureAsync(limit too long)", () => Sensors.CaptureAsync(0, TimeSpan.FromDays(30))},
            };
            foreach (var c in cases) Assert.Throws(Is.InstanceOf<ArgumentException>(), c.Value, c.Key);
            using (var gallery = new Gallery(1))
            {
                Assert.Throws<ArgumentNullException>(() => gallery.Add(1, (Template)null));
                Assert.Throws<ArgumentException>(() => gallery.Add(1, "short"));
                Assert.Throws<ArgumentNullException>(() => gallery.Identify(null));
                Assert.Throws<ArgumentOutOfRangeException>(() => gallery.Identify(t, 6));
                Assert.Throws<ArgumentOutOfRangeException>(() => gallery.Identify(t, 3, -1));
            }
        }

        [Test]
        public void BmpFilesRoundTrip()
        {
            string path = Path.Combine(TestData.WorkDir, "round trip \u00e9.bmp");
            var image = new FingerImage(TestData.SyntheticFinger);
            image.SaveBmp(path);
            Assert.That(new FileInfo(path).Length, Is.EqualTo(78902));
            FingerImage read = FingerImage.LoadBmp(path);
            Assert.That(read.Width, Is.EqualTo(256));
            Assert.That(read.Height, Is.EqualTo(304));
            Assert.That(read.ToArray(), Is.EqualTo(image.ToArray()));
            Assert.That(read[255, 303], Is.EqualTo(image.ToArray()[Kv.ImageBytes - 1]));

            var small = new FingerImage(Enumerable.Range(0, 500).Select(i => (byte)i).ToArray(), 250, 2);
            small.SaveBmp(path);
            Assert.That(FingerImage.LoadBmp(path).ToArray(), Is.EqualTo(small.ToArray()));

            var ex = Assert.Throws<KvopticalException>(() => FingerImage.LoadBmp(path + ".absent"));
            Assert.That(ex.Message, Is.EqualTo("kvReadBMP: -1 (the file cannot be opened or its pixels would not fit)"));
            ex = Assert.Throws<KvopticalException>(() => image.SaveBmp(Path.Combine(TestData.WorkDir, "no such folder", "x.bmp")));
            Assert.That(ex.Message, Is.EqualTo("kvSaveBMP: -1 (the file cannot be created)"));
        }

        // What the C library gives on every real image: the pinned lines of the
        // fixture, made the same way (templates, each finger's enrolment of its
        // first three impressions, and its decisions).
        [Test]
        public void RealImagesGiveThePinnedTemplatesAndDecisions()
        {
            var images = TestData.CapturedImages();
            var results = new StringBuilder();
            var sets = new SortedDictionary<string, SortedDictionary<string, SortedDictionary<int, byte[]>>>(StringComparer.Ordinal);
            foreach (var image in images)
            {
                FeatureTemplate features;
                int result = FeatureTemplate.TryExtract(TestData.ReadPgm(image.Value), out features);
                byte[] bytes = features != null ? features.ToArray() : new byte[Kv.TemplateBytes];
                results.Append("tz " + image.Key + " " + result + " " + TestData.Digest(bytes) + "\n");
                string set = image.Key.Substring(0, image.Key.IndexOf('/'));
                string stem = image.Key.Substring(set.Length + 1);
                string finger = stem.Substring(0, stem.IndexOf('_'));
                if (!sets.ContainsKey(set)) sets[set] = new SortedDictionary<string, SortedDictionary<int, byte[]>>(StringComparer.Ordinal);
                if (!sets[set].ContainsKey(finger)) sets[set][finger] = new SortedDictionary<int, byte[]>();
                sets[set][finger][int.Parse(stem.Substring(finger.Length + 1))] = bytes;
            }
            foreach (var set in sets)
            {
                foreach (var finger in set.Value)
                {
                    var impressions = finger.Value.Values.ToList();
                    if (impressions.Count < 3) continue;
                    // Templates as the C test hands them on, whatever their extraction gave.
                    EnrolmentTemplate enrolled = EnrolmentTemplate.TryCreate(new FeatureTemplate(impressions[0]),
                        new FeatureTemplate(impressions[1]), new FeatureTemplate(impressions[2]));
                    byte[] enrolledBytes = enrolled != null ? enrolled.ToArray() : new byte[Kv.TemplateBytes];
                    var asEnrolled = new EnrolmentTemplate(enrolledBytes);
                    results.Append("mb " + set.Key + "/" + finger.Key + " " + (enrolled != null ? 0 : -1) + " " +
                                   TestData.Digest(enrolledBytes) + " genuine ");
                    foreach (byte[] probe in impressions.Skip(3))
                        results.Append(asEnrolled.Verify(new FeatureTemplate(probe)) ? '1' : '0');
                    results.Append(" impostor ");
                    foreach (var other in set.Value)
                        if (other.Key != finger.Key)
                            results.Append(asEnrolled.Verify(new FeatureTemplate(other.Value.Values.First())) ? '1' : '0');
                    results.Append('\n');
                }
            }
            string expected = File.ReadAllText(TestData.Fixture("real_image_results.txt"));
            Assert.That(results.ToString().Split('\n'), Is.EqualTo(expected.Split('\n')));
        }
    }
}
