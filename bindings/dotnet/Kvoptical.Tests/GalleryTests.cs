// The gallery through the binding: ids, removal, disposal, and searches that
// agree with kvFingerMatch256 and with the thresholds of the security levels.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace Kvoptical.Tests
{
    [TestFixture]
    public class GalleryTests
    {
        // The least score each security level keeps (kvoptical_gallery.h).
        private static readonly int[] Thresholds = {1, 16, 28, 42, 66, 70};

        [Test]
        public void AddRemoveIdentifyAndDispose()
        {
            FeatureTemplate finger = FeatureTemplate.Extract(TestData.SyntheticFinger);
            FeatureTemplate other = FeatureTemplate.Extract(TestData.OtherFinger);
            var gallery = new Gallery(2);
            gallery.Add(7, EnrolmentTemplate.Create(finger, finger, finger));
            gallery.Add(9, other.ToBase64());
            Assert.That(gallery.Count, Is.EqualTo(2));
            Assert.That(gallery.Identify(finger).Select(c => c.Id), Is.EqualTo(new uint[] {7}));
            Assert.That(gallery.Identify(other, 3, 5).Select(c => c.Id), Is.EqualTo(new uint[] {9}));
            Assert.That(gallery.Identify(finger, 0, 0), Is.Empty);
            Assert.That(gallery.Identify(finger, 0, int.MaxValue).Select(c => c.Id), Is.EqualTo(new uint[] {7, 9}));

            var ex = Assert.Throws<KvopticalException>(() => gallery.Add(7, other));
            Assert.That(ex.Message, Is.EqualTo("kvGalleryAdd: -1 (a template the matcher would not read or an id already present)"));
            Assert.That(gallery.Remove(7), Is.True);
            Assert.That(gallery.Remove(7), Is.False);
            Assert.That(gallery.Identify(finger), Is.Empty);
            Assert.That(gallery.Count, Is.EqualTo(1));

            gallery.Dispose();
            gallery.Dispose();
            Assert.Throws<ObjectDisposedException>(() => gallery.Identify(finger));
            Assert.Throws<ObjectDisposedException>(() => { int unused = gallery.Count; });
        }

        // Every enrolment of the real images in one gallery per set, searched for
        // with every impression: at level 3 exactly the templates kvFingerMatch256
        // accepts, and each level the level-0 ranking cut at its threshold.
        [Test]
        public void SearchesOfRealImagesAgreeWithTheOneToOneDecision()
        {
            var bySet = new Dictionary<string, List<KeyValuePair<string, FeatureTemplate>>>();
            foreach (var image in TestData.CapturedImages())
            {
                FeatureTemplate features;
                if (FeatureTemplate.TryExtract(TestData.ReadPgm(image.Value), out features) != 0) continue;
                string set = image.Key.Substring(0, image.Key.IndexOf('/'));
                if (!bySet.ContainsKey(set)) bySet[set] = new List<KeyValuePair<string, FeatureTemplate>>();
                bySet[set].Add(new KeyValuePair<string, FeatureTemplate>(image.Key, features));
            }
            int searches = 0;
            int accepted = 0;
            foreach (var set in bySet.Values)
            {
                using (var gallery = new Gallery())
                {
                    var enrolled = new Dictionary<uint, EnrolmentTemplate>();
                    foreach (var finger in set.GroupBy(p => p.Key.Substring(0, p.Key.IndexOf('_'))))
                    {
                        var first = finger.Take(3).Select(p => p.Value).ToList();
                        if (first.Count < 3) continue;
                        EnrolmentTemplate e = EnrolmentTemplate.TryCreate(first[0], first[1], first[2]);
                        if (e == null) continue;
                        uint id = (uint)enrolled.Count + 100;
                        gallery.Add(id, e);
                        enrolled[id] = e;
                    }
                    foreach (var probe in set)
                    {
                        var all = gallery.Identify(probe.Value, 0, enrolled.Count);
                        Assert.That(all.Count, Is.EqualTo(enrolled.Count));
                        for (int k = 1; k < all.Count; ++k)
                            Assert.That(all[k - 1].Score > all[k].Score ||
                                        (all[k - 1].Score == all[k].Score && all[k - 1].Id < all[k].Id), probe.Key);
                        for (int level = 1; level <= Kv.GalleryMaxSecurityLevel; ++level)
                            Assert.That(gallery.Identify(probe.Value, level, enrolled.Count),
                                        Is.EqualTo(all.Where(c => c.Score >= Thresholds[level]).ToList()),
                                        probe.Key + " level " + level);
                        var atThree = new HashSet<uint>(gallery.Identify(probe.Value, 3, enrolled.Count).Select(c => c.Id));
                        foreach (var e in enrolled)
                            Assert.That(atThree.Contains(e.Key), Is.EqualTo(e.Value.Verify(probe.Value)), probe.Key);
                        ++searches;
                        accepted += atThree.Count;
                    }
                }
            }
            Assert.That(searches, Is.GreaterThan(100));
            Assert.That(accepted, Is.GreaterThan(0));
        }
    }
}
