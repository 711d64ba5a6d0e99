// The scripting interface of the simulated sensors (include/kvoptical_sim.h),
// for the tests that run against libkvoptical_sim.so. The declarations name
// the same library as the binding's, so that both bind to the one library
// the run maps "kvoptical" to.
using System;
using System.Runtime.InteropServices;

namespace Kvoptical.Tests
{
    internal static class Sim
    {
        private const string Library = "kvoptical";

        internal const uint Forever = 0xFFFFFFFFu;
        internal const int NoReply = 0;
        internal const int ShortReply = 1;
        internal const int OtherCommand = 2;
        internal const int FailureStatus = 3;
        internal const int NoFrame = 0;
        internal const int ShortFrame = 1;

        [UnmanagedFunctionPointer(CallingConvention.Winapi)]
        internal delegate void KvSimImageGenerator(IntPtr context, uint msIntoStep, IntPtr image);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvSimReset();

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddSensor([In] byte[] revision);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddDisk([In] byte[] identity);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddUnopenableDisk();

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimRemoveDisk(int position);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvSimUseSimulatedClock(int simulated);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimClearTimeline(int position);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddNoFinger(int position, uint durationMs);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddFinger(int position, [In] byte[] image, uint durationMs);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddFingerFile(int position, [In] byte[] path, uint durationMs);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimAddFingerGenerator(int position, KvSimImageGenerator generator, IntPtr context,
                                                           uint durationMs);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimRepeatTimeline(int position, int repeat);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimFailWrites(int position, uint count, uint systemError);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimFailReplies(int position, uint count, int fault);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimFailFrames(int position, uint count, int fault);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimFramesSent(int position);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimOutput(int position, int selector);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvSimReadCaptureFlags([Out] byte[] flags);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSimUseCaptureFlags([In] byte[] name);

        internal static byte[] Z(string text)
        {
            var bytes = new byte[text.Length + 1];
            for (int i = 0; i < text.Length; ++i) bytes[i] = (byte)text[i];
            return bytes;
        }
    }

    // The capture export itself, for calls that must not set the callback again.
    internal static class Raw
    {
        [DllImport("kvoptical", CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetImage(int index, [Out] byte[] image, int timeLimitMs, int waitForLift);
    }
}
