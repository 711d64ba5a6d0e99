// The C# side of the call-cost benchmark: EnrolmentTemplate.Verify (which
// calls kvFingerMatch256) and Gallery.Identify, on the same templates, in the
// same order as call_cost.c, timed with Stopwatch and with the thread's
// processor time (clock_gettime, as the C side reads it). First it writes the
// templates the C side reads: those of the real images of ../shared/data,
// or, without them, the synthetic finger and its turned copy.
//   CallCost.exe SOURCE_DIR WORK_DIR REPETITIONS
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using Kvoptical;

internal static class CallCost
{
    private const int Pairs = 2000;
    private const int Searches = 50;
    private const int GallerySize = 5000;
    private const int Candidates = 10;

    [StructLayout(LayoutKind.Sequential)]
    private struct Timespec
    {
        public long Seconds;
        public long Nanoseconds;
    }

    [DllImport("libc", EntryPoint = "clock_gettime")]
    private static extern int ClockGetTime(int clock, out Timespec time);

    // CLOCK_THREAD_CPUTIME_ID
    private static double ThreadCpuNs()
    {
        Timespec t;
        ClockGetTime(3, out t);
        return t.Seconds * 1e9 + t.Nanoseconds;
    }

    private static double Median(List<double> values)
    {
        values.Sort();
        int n = values.Count;
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    private static byte[] ReadPgm(string path)
    {
        byte[] bytes = File.ReadAllBytes(path);
        // The data set's PGMs carry a plain "P5\n256 304\n255\n" header.
        var pixels = new byte[Kv.ImageBytes];
        Buffer.BlockCopy(bytes, bytes.Length - Kv.ImageBytes, pixels, 0, Kv.ImageBytes);
        return pixels;
    }

    private static int Main(string[] args)
    {
        string source = args[0], work = args[1];
        int repetitions = int.Parse(args[2]);
        string data = Path.Combine(source, "..", "shared", "data");
        var templates = new List<FeatureTemplate>();
        if (Directory.Exists(data))
        {
            foreach (string path in Directory.GetDirectories(data).SelectMany(set =>
                         Directory.Exists(Path.Combine(set, "256x304")) ? Directory.GetFiles(Path.Combine(set, "256x304"), "*.pgm")
                                                                         : new string[0]).OrderBy(p => p, StringComparer.Ordinal))
            {
                FeatureTemplate t;
                if (FeatureTemplate.TryExtract(ReadPgm(path), out t) == 0) templates.Add(t);
            }
        }
        if (templates.Count == 0)
        {
            templates.Add(FeatureTemplate.Extract(File.ReadAllBytes(Path.Combine(work, "synthetic_finger.raw"))));
            templates.Add(FeatureTemplate.Extract(File.ReadAllBytes(Path.Combine(work, "other_finger.raw"))));
        }
        File.WriteAllBytes(Path.Combine(work, "templates.bin"), templates.SelectMany(t => t.ToArray()).ToArray());
        int count = templates.Count;
        var enrolled = templates.Select(t => new EnrolmentTemplate(t.ToArray())).ToList();

        var matchNs = new List<double>();
        var searchUs = new List<double>();
        var matchCpuNs = new List<double>();
        var searchCpuUs = new List<double>();
        long matches = 0;
        using (var gallery = new Gallery(1))
        {
            for (int k = 0; k < GallerySize; ++k) gallery.Add((uint)k, templates[k % count]);
            for (int r = 0; r < repetitions; ++r)
            {
                var clock = Stopwatch.StartNew();
                double cpu = ThreadCpuNs();
                for (int k = 0; k < Pairs; ++k)
                    if (enrolled[k % count].Verify(templates[(k * 7 + 1) % count])) ++matches;
                matchNs.Add(clock.Elapsed.TotalMilliseconds * 1e6 / Pairs);
                matchCpuNs.Add((ThreadCpuNs() - cpu) / Pairs);
                clock.Restart();
                cpu = ThreadCpuNs();
                for (int k = 0; k < Searches; ++k)
                    matches += gallery.Identify(templates[(k * 13) % count], 3, Candidates).Count;
                searchUs.Add(clock.Elapsed.TotalMilliseconds * 1e3 / Searches);
                searchCpuUs.Add((ThreadCpuNs() - cpu) / Searches / 1000);
            }
        }
        Console.WriteLine("C#  match {0,8:F0} ns (cpu {1,8:F0})   search of {2} {3,9:F1} us (cpu {4,9:F1})   [{5}]",
                          Median(matchNs), Median(matchCpuNs), GallerySize, Median(searchUs), Median(searchCpuUs), matches);
        return 0;
    }
}
