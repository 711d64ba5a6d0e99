using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Kvoptical
{
    // One assembly serves 32- and 64-bit processes. .NET (Core) picks the DLL
    // of the process's bitness from the package's runtimes/ folders. A .NET
    // Framework project built for any CPU gets both DLLs from the package's
    // build file, in x86\ and x64\ beside this assembly: before the first
    // call this loads the one of the process's bitness, and the declarations'
    // "kvoptical" then binds to it. A DLL beside the assembly (a project
    // built for x86 or x64 gets its own copied there) is left to the default
    // search, as is everything outside Windows.
    internal static class NativeLibraryLoader
    {
        internal static void EnsureLoaded()
        {
            if (!Text.IsWindows) return;
            string folder;
            try
            {
                folder = Path.GetDirectoryName(typeof(NativeLibraryLoader).Assembly.Location);
            }
            catch (NotSupportedException)
            {
                return;
            }
            if (string.IsNullOrEmpty(folder) || File.Exists(Path.Combine(folder, "kvoptical.dll"))) return;
            string candidate = Path.Combine(folder, IntPtr.Size == 8 ? "x64" : "x86", "kvoptical.dll");
            if (!File.Exists(candidate)) return;
            // LOAD_WITH_ALTERED_SEARCH_PATH: its own imports are looked for
            // beside it. A failure leaves the default search to report.
            LoadLibraryExW(candidate, IntPtr.Zero, 0x00000008);
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, ExactSpelling = true, SetLastError = true)]
        private static extern IntPtr LoadLibraryExW(string path, IntPtr file, uint flags);
    }
}
