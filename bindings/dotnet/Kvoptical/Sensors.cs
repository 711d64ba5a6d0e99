using System;
using System.Threading;
using System.Threading.Tasks;

namespace Kvoptical
{
    /// <summary>
    /// The sensors attached to this computer (or, when none can be reached
    /// directly, those of the capture service), the library's settings and its
    /// version texts.
    /// </summary>
    public static class Sensors
    {
        // The library keeps the message callback's pointer between calls, so
        // the delegate behind it lives as long as this class: it is set once
        // more before every capture (a capture that reached the capture service
        // clears the library's setting) and never replaced by another. The
        // library calls it on the capturing thread, which knows where the
        // capture's messages go.
        private static readonly NativeMethods.KvMessageCallback MessageCallback = OnMessage;

        [ThreadStatic] private static IProgress<string> captureMessages;
        [ThreadStatic] private static Exception messageFailure;

        private static readonly object SettingsLock = new object();
        private static int language = 1;

        /// <summary>The number of sensors found (attached here, else the capture service's).</summary>
        public static int Count
        {
            get
            {
                int count = 0;
                int result = NativeMethods.kvGetDeviceNum(ref count);
                if (result != 0) throw new KvopticalException("kvGetDeviceNum", result);
                return count;
            }
        }

        /// <summary>The sensor's 20 version bytes.</summary>
        public static byte[] GetVersion(int index)
        {
            return SensorBytes(index, Kv.DeviceVersionBytes, "kvGetDeviceVersion", NativeMethods.kvGetDeviceVersion);
        }

        /// <summary>The sensor's 8-byte serial number.</summary>
        public static byte[] GetSerial(int index)
        {
            return SensorBytes(index, Kv.DeviceSerialBytes, "kvGetDeviceSerial", NativeMethods.kvGetDeviceSerial);
        }

        /// <summary>The sensor's 24 logo bytes.</summary>
        public static byte[] GetLogo(int index)
        {
            return SensorBytes(index, Kv.DeviceLogoBytes, "kvGetDeviceLogo", NativeMethods.kvGetDeviceLogo);
        }

        /// <summary>The library's version text.</summary>
        public static string LibraryVersion
        {
            get
            {
                var text = new byte[Kv.DllVersionBytes];
                NativeMethods.kvGetDllVersion(text);
                return Text.Ascii(text);
            }
        }

        /// <summary>The algorithm's version text.</summary>
        public static string AlgorithmVersion
        {
            get
            {
                var text = new byte[Kv.AlgVersionBytes];
                NativeMethods.kvGetAlgVersion(text);
                return Text.Ascii(text);
            }
        }

        /// <summary>
        /// The language of the lift prompt: 1 (the initial setting) Chinese, any
        /// other value English. Messages arrive decoded either way.
        /// </summary>
        public static int Language
        {
            get
            {
                lock (SettingsLock) return language;
            }
            set
            {
                lock (SettingsLock)
                {
                    NativeMethods.kvSetLanguage(value);
                    language = value;
                }
            }
        }

        /// <summary>
        /// The window (HWND) captures draw into, IntPtr.Zero for none. It must
        /// stay valid while captures may draw into it.
        /// </summary>
        public static void SetImageWindow(IntPtr window)
        {
            NativeMethods.kvSetImageWnd(window);
        }

        /// <summary>
        /// Captures one image from the sensor at index: waits until a finger lies
        /// on it, then, with waitForLift, prompts through messages and waits until
        /// the finger is lifted. limit applies to each wait (Timeout.InfiniteTimeSpan:
        /// none). Cancelling the token cancels the capture (kvCancelGetImage) and
        /// the task ends cancelled. messages receives the library's prompts
        /// decoded, and the empty text when a capture that opened the sensor ends.
        /// Failures end the task with <see cref="KvopticalException"/> (kvGetImage's code).
        /// </summary>
        public static Task<FingerImage> CaptureAsync(int sensor, TimeSpan limit, bool waitForLift,
                                                     IProgress<string> messages, CancellationToken token)
        {
            return Capture("kvGetImage", sensor, limit, waitForLift, messages, token, Kv.ImageBytes,
                           NativeMethods.kvGetImage, FingerImage.Own);
        }

        public static Task<FingerImage> CaptureAsync(int sensor, TimeSpan limit, bool waitForLift = true)
        {
            return CaptureAsync(sensor, limit, waitForLift, null, CancellationToken.None);
        }

        /// <summary>The same capture as a finger image record with its authentication code (kvGetISOImage).</summary>
        public static Task<FingerImageRecord> CaptureRecordAsync(int sensor, TimeSpan limit, bool waitForLift,
                                                                 IProgress<string> messages, CancellationToken token)
        {
            return Capture("kvGetISOImage", sensor, limit, waitForLift, messages, token, Kv.IsoRecordBytes,
                           NativeMethods.kvGetISOImage, FingerImageRecord.Own);
        }

        private delegate int CaptureCall(int index, byte[] buffer, int timeLimitMs, int waitForLift);

        private delegate int SensorCall(int index, byte[] buffer);

        private static byte[] SensorBytes(int index, int length, string function, SensorCall call)
        {
            Check.DeviceIndex(index, "index");
            var bytes = new byte[length];
            int result = call(index, bytes);
            if (result != 0) throw new KvopticalException(function, result);
            return bytes;
        }

        private static int TimeLimitMs(TimeSpan limit)
        {
            if (limit == Timeout.InfiniteTimeSpan) return 0;
            if (limit <= TimeSpan.Zero)
                throw new ArgumentOutOfRangeException("limit", limit,
                                                      "A time limit is positive, or Timeout.InfiniteTimeSpan for none.");
            double ms = Math.Ceiling(limit.TotalMilliseconds);
            if (ms > int.MaxValue)
                throw new ArgumentOutOfRangeException("limit", limit, "A time limit is at most int.MaxValue ms.");
            return (int)ms;
        }

        private static Task<T> Capture<T>(string function, int sensor, TimeSpan limit, bool waitForLift,
                                          IProgress<string> messages, CancellationToken token, int bufferBytes,
                                          CaptureCall call, Func<byte[], T> wrap)
        {
            Check.DeviceIndex(sensor, "sensor");
            int limitMs = TimeLimitMs(limit);
            if (token.IsCancellationRequested) return Task.FromCanceled<T>(token);
            var completion = new TaskCompletionSource<T>(TaskCreationOptions.RunContinuationsAsynchronously);
            // The library blocks the calling thread for the whole capture: it
            // gets a thread of its own rather than one of the pool's.
            var thread = new Thread(() =>
            {
                try
                {
                    RunCapture(function, sensor, limitMs, waitForLift, messages, token, bufferBytes, call, wrap,
                               completion);
                }
                catch (Exception e)
                {
                    completion.TrySetException(e);
                }
            });
            thread.IsBackground = true;
            thread.Name = "kvoptical capture " + sensor;
            thread.Start();
            return completion.Task;
        }

        private static void RunCapture<T>(string function, int sensor, int limitMs, bool waitForLift,
                                          IProgress<string> messages, CancellationToken token, int bufferBytes,
                                          CaptureCall call, Func<byte[], T> wrap, TaskCompletionSource<T> completion)
        {
            var buffer = new byte[bufferBytes];
            var ended = new ManualResetEventSlim(false);
            int result;
            // A cancel is an index's, not a call's: a cancel asked for before
            // this capture has claimed its index would find nothing to stop, so
            // it is repeated until the capture has returned.
            using (token.Register(() => ThreadPool.QueueUserWorkItem(_ => CancelUntilEnded(sensor, ended))))
            {
                if (token.IsCancellationRequested)
                {
                    ended.Set();
                    completion.TrySetCanceled(token);
                    return;
                }
                captureMessages = messages;
                messageFailure = null;
                try
                {
                    NativeMethods.kvSetDisplayFunc(MessageCallback);
                    result = call(sensor, buffer, limitMs, waitForLift ? 1 : 0);
                }
                finally
                {
                    ended.Set();
                    captureMessages = null;
                }
            }
            Exception failure = messageFailure;
            messageFailure = null;
            if (failure != null)
                completion.TrySetException(failure);
            else if (result == 0)
                completion.TrySetResult(wrap(buffer));
            else if (result == Kv.ErrCancelled && token.IsCancellationRequested)
                completion.TrySetCanceled(token);
            else
                completion.TrySetException(new KvopticalException(function, result));
        }

        private static void CancelUntilEnded(int sensor, ManualResetEventSlim ended)
        {
            while (!ended.IsSet)
            {
                NativeMethods.kvCancelGetImage(sensor);
                ended.Wait(20);
            }
        }

        // Called by the library on the capturing thread. Nothing may be thrown
        // back into the library: a failure of the receiver ends the capture's
        // task once the capture has returned.
        private static void OnMessage(IntPtr text)
        {
            try
            {
                IProgress<string> messages = captureMessages;
                if (messages != null) messages.Report(Text.DecodeMessage(text));
            }
            catch (Exception e)
            {
                if (messageFailure == null) messageFailure = e;
            }
        }
    }
}
