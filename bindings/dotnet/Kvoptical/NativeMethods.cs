// The library's exports as declared in include/kvoptical.h and
// include/kvoptical_gallery.h, one for one. CallingConvention.Winapi is the
// header's KV_STDCALL: __stdcall on 32-bit Windows, the platform's only
// convention on 64-bit Windows and on Linux. Buffers are byte arrays of the
// header's sizes; texts the library reads or writes in a code page (paths,
// version texts, Base64 text) are byte arrays too, encoded and decoded by the
// callers in this assembly, so the marshaller never converts a string.
// A test compares every declaration here with the header's prototypes.
using System;
using System.Runtime.InteropServices;

namespace Kvoptical
{
    internal static class NativeMethods
    {
        internal const string Library = "kvoptical";

        // The message callback: a zero-terminated 8-bit text.
        [UnmanagedFunctionPointer(CallingConvention.Winapi)]
        internal delegate void KvMessageCallback(IntPtr text);

        static NativeMethods()
        {
            NativeLibraryLoader.EnsureLoaded();
        }

        // Module settings.
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSetDisplayFunc(KvMessageCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvSetImageWnd(IntPtr window);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvSetLanguage(int language);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetDllVersion([Out] byte[] text);

        // The sensor.
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetDeviceNum(ref int count);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetImage(int index, [Out] byte[] image, int timeLimitMs, int waitForLift);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvCancelGetImage(int index);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetDeviceVersion(int index, [Out] byte[] version);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetDeviceSerial(int index, [Out] byte[] serial);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetDeviceLogo(int index, [Out] byte[] logo);

        // Base64.
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvBase64Encode([In] byte[] source, uint length, [Out] byte[] text, uint capacity);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvBase64Decode([In] byte[] text, uint length, [Out] byte[] bytes);

        // BMP files and the finger image record. Paths are zero-terminated
        // bytes in the encoding the platform's C library opens files with.
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvSaveBMP([In] byte[] path, [In] byte[] image, int width, int height);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvReadBMP([In] byte[] path, [Out] byte[] image, ref int width, ref int height);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvISOImageToFile([In] byte[] path, [In] byte[] record);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetISOImage(int index, [Out] byte[] record, int timeLimitMs, int waitForLift);

        // The fingerprint algorithm.
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetTz256([In] byte[] image, [Out] byte[] featureTemplate);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetTzBase64([In] byte[] image, [Out] byte[] featureText);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetMB256([In] byte[] first, [In] byte[] second, [In] byte[] third,
                                              [Out] byte[] enrolmentTemplate);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetMBBase64([In] byte[] firstText, [In] byte[] secondText, [In] byte[] thirdText,
                                                 [Out] byte[] enrolmentText);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvFingerMatch256([In] byte[] enrolledTemplate, [In] byte[] featureTemplate, int unused);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvFingerMatchBase64([In] byte[] enrolledText, [In] byte[] featureText, int unused);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGetAlgVersion([Out] byte[] version);

        // The gallery. The handle's release calls kvGalleryDestroy; the
        // marshaller holds a reference on the handle for the length of each
        // call, so the gallery cannot be destroyed while a call uses it.
        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern GallerySafeHandle kvGalleryCreate(int threads);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGalleryAdd(GallerySafeHandle gallery, uint id, [In] byte[] enrolledTemplate);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGalleryAddBase64(GallerySafeHandle gallery, uint id, [In] byte[] enrolledText);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGalleryRemove(GallerySafeHandle gallery, uint id);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGalleryIdentify(GallerySafeHandle gallery, [In] byte[] featureTemplate,
                                                     int securityLevel, int maxCandidates, [Out] uint[] ids,
                                                     [Out] int[] scores);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern int kvGalleryCount(GallerySafeHandle gallery);

        [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
        internal static extern void kvGalleryDestroy(IntPtr gallery);
    }
}
