// Captures through the binding on simulated sensors (libkvoptical_sim.so):
// with a finger, without one, cancelled through the token, refused while
// another runs on the index, and with the garbage collector running while
// the library calls the message callback.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Kvoptical.Tests
{
    // Messages as they arrive, on the capturing thread.
    internal sealed class MessageLog : IProgress<string>
    {
        private readonly List<string> messages = new List<string>();

        public void Report(string value)
        {
            lock (messages) messages.Add(value);
        }

        public string[] Messages
        {
            get
            {
                lock (messages) return messages.ToArray();
            }
        }
    }

    [TestFixture]
    [Category("Simulated")]
    public class CaptureTests
    {
        private static readonly TimeSpan Long = TimeSpan.FromSeconds(30);
        private string flagsName;

        [TestFixtureSetUp]
        public void UseCaptureFlagsOfOurOwn()
        {
            // Native processes of one user share capture flags: this run gets its own.
            flagsName = "/kvoptical-dotnet-tests-" + System.Diagnostics.Process.GetCurrentProcess().Id;
            Assert.That(Sim.kvSimUseCaptureFlags(Sim.Z(flagsName)), Is.EqualTo(0));
        }

        [TestFixtureTearDown]
        public void RemoveCaptureFlags()
        {
            Sim.kvSimReset();
            Sensors.Language = 1;
            File.Delete("/dev/shm" + flagsName);
        }

        [SetUp]
        public void OneSensor()
        {
            Sim.kvSimReset();
            Assert.That(Sim.kvSimAddSensor(null), Is.EqualTo(0));
        }

        private static byte[] CaptureFlags()
        {
            var flags = new byte[32];
            Sim.kvSimReadCaptureFlags(flags);
            return flags;
        }

        private static void FingerComesAndGoes(byte[] finger, uint before, uint on)
        {
            Sim.kvSimClearTimeline(0);
            Sim.kvSimAddNoFinger(0, before);
            Sim.kvSimAddFinger(0, finger, on);
            Sim.kvSimAddNoFinger(0, Sim.Forever);
        }

        // The sensor keeps rows 3, 7, ..., 303 of the finger exactly through its
        // resampling.
        private static void AssertIsFinger(byte[] captured, byte[] finger)
        {
            for (int row = 3; row < Kv.ImageHeight; row += 4)
                Assert.That(captured.Skip(row * 256).Take(256), Is.EqualTo(finger.Skip(row * 256).Take(256)), "row " + row);
        }

        private static void WaitUntilBusy(int index)
        {
            var clock = System.Diagnostics.Stopwatch.StartNew();
            while (CaptureFlags()[16 + index] == 0)
            {
                Assert.That(clock.Elapsed, Is.LessThan(TimeSpan.FromSeconds(20)), "the capture did not start");
                Thread.Sleep(5);
            }
        }

        [Test]
        public void ACaptureWithAFingerGivesItsImageAndItsTemplate()
        {
            byte[] finger = TestData.SyntheticFinger;
            Sim.kvSimUseSimulatedClock(1);
            FingerComesAndGoes(finger, 500, 800);
            Sensors.Language = 2;
            var log = new MessageLog();
            FingerImage image = Sensors.CaptureAsync(0, TimeSpan.FromSeconds(10), true, log, CancellationToken.None).Result;
            AssertIsFinger(image.ToArray(), finger);
            FeatureTemplate committed = new FeatureTemplate(File.ReadAllBytes(TestData.Fixture("synthetic_finger.tz")));
            Assert.That(EnrolmentTemplate.Create(committed, committed, committed).Verify(FeatureTemplate.Extract(image)));
            Assert.That(log.Messages, Is.EqualTo(new[] {"Please remove finger...", ""}));
            Assert.That(CaptureFlags(), Is.All.EqualTo(0));
        }

        [Test]
        public void ARecordCaptureHoldsTheImageAndWritesItsBmp()
        {
            byte[] finger = TestData.SyntheticFinger;
            Sim.kvSimUseSimulatedClock(1);
            FingerComesAndGoes(finger, 100, 300);
            FingerImageRecord record =
                Sensors.CaptureRecordAsync(0, TimeSpan.FromSeconds(5), false, null, CancellationToken.None).Result;
            byte[] bytes = record.ToArray();
            Assert.That(bytes.Length, Is.EqualTo(Kv.IsoRecordBytes));
            Assert.That(bytes.Take(4), Is.EqualTo(new byte[] {(byte)'F', (byte)'I', (byte)'R', 0}));
            AssertIsFinger(record.Image.ToArray(), finger);
            string path = Path.Combine(TestData.WorkDir, "record.bmp");
            record.SaveImageAsBmp(path);
            Assert.That(FingerImage.LoadBmp(path).ToArray(), Is.EqualTo(record.Image.ToArray()));

            bytes[2] = (byte)'X';
            var ex = Assert.Throws<KvopticalException>(() => new FingerImageRecord(bytes).SaveImageAsBmp(path));
            Assert.That(ex.Message, Is.EqualTo("kvISOImageToFile: -2 (the record does not start with \"FIR\")"));
        }

        [Test]
        public void WithoutAFingerTheTimeLimitEndsTheCapture()
        {
            Sim.kvSimUseSimulatedClock(1);
            var log = new MessageLog();
            var ex = Assert.Throws<AggregateException>(
                () => Sensors.CaptureAsync(0, TimeSpan.FromSeconds(3), true, log, CancellationToken.None).Wait());
            var failure = (KvopticalException)ex.InnerException;
            Assert.That(failure.ResultCode, Is.EqualTo(Kv.ErrTimeout));
            Assert.That(failure.Message,
                        Is.EqualTo("kvGetImage: -3 (no finger within the time limit, or the finger not lifted within it)"));
            Assert.That(Sim.kvSimFramesSent(0), Is.InRange(55, 61));
            Assert.That(log.Messages, Is.EqualTo(new[] {""}));
        }

        // The token's cancel reaches the capture from another thread, also when
        // it comes before the capture has claimed its index.
        [Test]
        public void CancellingTheTokenCancelsTheCapture([Values(0, 300)] int afterMs)
        {
            using (var cts = new CancellationTokenSource())
            {
                Task<FingerImage> capture = Sensors.CaptureAsync(0, Timeout.InfiniteTimeSpan, false, null, cts.Token);
                if (afterMs > 0) WaitUntilBusy(0);
                var canceller = new Thread(() =>
                {
                    Thread.Sleep(afterMs);
                    cts.Cancel();
                });
                canceller.Start();
                var ex = Assert.Throws<AggregateException>(() => capture.Wait(Long));
                Assert.That(ex.InnerException, Is.InstanceOf<OperationCanceledException>());
                Assert.That(capture.IsCanceled, Is.True);
                canceller.Join();
            }
            Assert.That(CaptureFlags(), Is.All.EqualTo(0));
        }

        [Test]
        public void ATokenCancelledBeforehandStartsNoCapture()
        {
            var token = new CancellationToken(true);
            Task<FingerImage> capture = Sensors.CaptureAsync(0, Long, false, null, token);
            Assert.That(capture.IsCanceled, Is.True);
            Assert.That(Sim.kvSimFramesSent(0), Is.EqualTo(0));
        }

        [Test]
        public void ASecondCaptureOnTheIndexIsRefusedAndTheFirstGoesOn()
        {
            byte[] finger = TestData.SyntheticFinger;
            using (var cts = new CancellationTokenSource())
            {
                Task<FingerImage> first = Sensors.CaptureAsync(0, Long, false, null, cts.Token);
                WaitUntilBusy(0);
                var ex = Assert.Throws<AggregateException>(() => Sensors.CaptureAsync(0, Long, false, null, CancellationToken.None).Wait(Long));
                var failure = (KvopticalException)ex.InnerException;
                Assert.That(failure.ResultCode, Is.EqualTo(Kv.ErrBusy));
                Assert.That(failure.ResultDescription, Is.EqualTo("a capture already runs on this index, in this or another program"));
                Assert.That(first.IsCompleted, Is.False);
                Sim.kvSimAddFinger(0, finger, Sim.Forever);
                AssertIsFinger(first.Result.ToArray(), finger);
            }
        }

        // The library calls the message callback during every capture with the
        // lift wait, while collections run on another thread; the prompt comes
        // decoded from the code page of its language.
        [Test]
        public void MessagesSurviveGarbageCollectionsAndArriveDecoded()
        {
            byte[] finger = TestData.SyntheticFinger;
            var stop = new ManualResetEventSlim(false);
            var collector = new Thread(() =>
            {
                while (!stop.IsSet)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                    Thread.Sleep(1);
                }
            });
            collector.Start();
            try
            {
                for (int i = 0; i < 6; ++i)
                {
                    int language = i % 2 == 0 ? 1 : 2;
                    Sensors.Language = language;
                    FingerComesAndGoes(finger, 60, 600);
                    var log = new MessageLog();
                    Task<FingerImage> capture = Sensors.CaptureAsync(0, TimeSpan.FromSeconds(10), true, log, CancellationToken.None);
                    GC.Collect();
                    AssertIsFinger(capture.Result.ToArray(), finger);
                    string prompt = language == 1 ? "\u8bf7\u62ff\u5f00\u624b\u6307..." : "Please remove finger...";
                    Assert.That(log.Messages, Is.EqualTo(new[] {prompt, ""}), "capture " + i);
                }
            }
            finally
            {
                stop.Set();
                collector.Join();
            }
        }

        // The callback a capture registered stays callable after the capture:
        // the library keeps its pointer, and a later capture through the export
        // itself (another component of the application, say) calls it.
        [Test]
        public void TheRegisteredCallbackOutlivesItsCapture()
        {
            byte[] finger = TestData.SyntheticFinger;
            Sim.kvSimUseSimulatedClock(1);
            FingerComesAndGoes(finger, 100, 300);
            Sensors.CaptureAsync(0, TimeSpan.FromSeconds(5), true, new MessageLog(), CancellationToken.None).Wait();
            var collector = new Thread(() =>
            {
                for (int i = 0; i < 5; ++i)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
            });
            collector.Start();
            collector.Join();
            for (int i = 0; i < 3; ++i)
            {
                FingerComesAndGoes(finger, 100, 300);
                Assert.That(Raw.kvGetImage(0, new byte[Kv.ImageBytes], 5000, 1), Is.EqualTo(0));
            }
        }

        [Test]
        public void AFailingMessageReceiverFailsTheCaptureNotTheProcess()
        {
            Sim.kvSimUseSimulatedClock(1);
            FingerComesAndGoes(TestData.SyntheticFinger, 100, 300);
            var receiver = new Failing();
            var ex = Assert.Throws<AggregateException>(
                () => Sensors.CaptureAsync(0, TimeSpan.FromSeconds(5), true, receiver, CancellationToken.None).Wait());
            Assert.That(ex.InnerException, Is.InstanceOf<InvalidOperationException>());
            Assert.That(CaptureFlags(), Is.All.EqualTo(0));
        }

        private sealed class Failing : IProgress<string>
        {
            public void Report(string value)
            {
                throw new InvalidOperationException("receiver failed");
            }
        }

        [Test]
        public void SensorsAreCountedAndDescribed()
        {
            Sim.kvSimAddSensor(Sim.Z("0102"));
            Assert.That(Sensors.Count, Is.EqualTo(2));
            Assert.That(Sensors.GetVersion(1).Length, Is.EqualTo(20));
            Assert.That(Sensors.GetSerial(0).Length, Is.EqualTo(8));
            Assert.That(Sensors.GetLogo(0).Length, Is.EqualTo(24));
        }

        // A sensor that fails, or none, sends the call to the capture service,
        // and there is none.
        [Test]
        public void WithoutSensorOrServiceTheCallsSaySo()
        {
            Sim.kvSimFailReplies(0, Sim.Forever, Sim.FailureStatus);
            var failing = Assert.Throws<KvopticalException>(() => Sensors.GetSerial(0));
            Assert.That(failing.Message, Is.EqualTo("kvGetDeviceSerial: -12 (no sensor here, and the capture service is not reachable)"));
            Sim.kvSimReset();
            var ex = Assert.Throws<KvopticalException>(() => { int unused = Sensors.Count; });
            Assert.That(ex.Message, Is.EqualTo("kvGetDeviceNum: -12 (no sensor here, and the capture service is not reachable)"));
            var capture = Assert.Throws<AggregateException>(
                () => Sensors.CaptureAsync(0, TimeSpan.FromSeconds(1), false, null, CancellationToken.None).Wait(Long));
            Assert.That(((KvopticalException)capture.InnerException).ResultCode, Is.EqualTo(Kv.ErrServiceUnreachable));
        }
    }
}
