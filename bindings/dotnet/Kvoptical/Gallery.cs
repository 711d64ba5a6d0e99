using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Kvoptical
{
    /// <summary>One candidate of a search: the id it was added under and its score.</summary>
    public struct Candidate : IEquatable<Candidate>
    {
        public Candidate(uint id, int score) : this()
        {
            Id = id;
            Score = score;
        }

        public uint Id { get; private set; }
        public int Score { get; private set; }

        public bool Equals(Candidate other)
        {
            return Id == other.Id && Score == other.Score;
        }

        public override bool Equals(object obj)
        {
            return obj is Candidate && Equals((Candidate)obj);
        }

        public override int GetHashCode()
        {
            return (int)Id * 397 ^ Score;
        }

        public override string ToString()
        {
            return Id + ": " + Score;
        }
    }

    /// <summary>
    /// Enrolled templates held in memory under ids and searched for a probe on
    /// the library's threads, with the scores kvFingerMatch256 decides on.
    /// Searches may run on several threads at once; Dispose waits for none of
    /// them but the library's gallery is freed only after the last call on it
    /// has returned.
    /// </summary>
    public sealed class Gallery : IDisposable
    {
        private readonly GallerySafeHandle handle;

        /// <summary>A new, empty gallery whose searches use that many threads (0: one per core).</summary>
        public Gallery(int threads = 0)
        {
            if (threads < 0) throw new ArgumentOutOfRangeException("threads", threads, "A thread count is 0 or more.");
            handle = NativeMethods.kvGalleryCreate(threads);
            if (handle.IsInvalid) throw new KvopticalException("kvGalleryCreate", Kv.Fail);
        }

        internal GallerySafeHandle Handle
        {
            get
            {
                if (handle.IsClosed) throw new ObjectDisposedException("Gallery");
                return handle;
            }
        }

        /// <summary>The number of enrolled templates.</summary>
        public int Count
        {
            get { return NativeMethods.kvGalleryCount(Handle); }
        }

        /// <summary>
        /// Adds an enrolled template under id. Throws <see cref="KvopticalException"/>
        /// when the id is present already or the matcher would not read the template.
        /// </summary>
        public void Add(uint id, Template enrolled)
        {
            if (enrolled == null) throw new ArgumentNullException("enrolled");
            int result = NativeMethods.kvGalleryAdd(Handle, id, enrolled.Bytes);
            if (result != 0) throw new KvopticalException("kvGalleryAdd", result);
        }

        /// <summary>The same from the 344-character Base64 text of a template.</summary>
        public void Add(uint id, string enrolledText)
        {
            byte[] text = Check.Base64Text(enrolledText, "enrolledText");
            int result = NativeMethods.kvGalleryAddBase64(Handle, id, text);
            if (result != 0) throw new KvopticalException("kvGalleryAddBase64", result);
        }

        /// <summary>Removes the template of id; false when there was none.</summary>
        public bool Remove(uint id)
        {
            return NativeMethods.kvGalleryRemove(Handle, id) == 0;
        }

        /// <summary>
        /// Up to maxCandidates candidates for the probe, best score first, equal
        /// scores by ascending id: at security level 1 to 5 those kvFingerMatch256
        /// would accept at that level (3 is its own decision), at level 0 every
        /// enrolled template. An empty list when nobody qualifies.
        /// </summary>
        public IReadOnlyList<Candidate> Identify(FeatureTemplate probe, int securityLevel = Kv.DefaultSecurityLevel,
                                                int maxCandidates = 1)
        {
            if (probe == null) throw new ArgumentNullException("probe");
            if (securityLevel < 0 || securityLevel > Kv.GalleryMaxSecurityLevel)
                throw new ArgumentOutOfRangeException("securityLevel", securityLevel, "Security levels are 0 to 5.");
            if (maxCandidates < 0)
                throw new ArgumentOutOfRangeException("maxCandidates", maxCandidates, "A count is 0 or more.");
            // No more candidates than templates: a generous maximum costs no memory.
            int room = Math.Min(maxCandidates, Math.Max(Count, 0));
            var ids = new uint[room];
            var scores = new int[room];
            int found = NativeMethods.kvGalleryIdentify(Handle, probe.Bytes, securityLevel, room, ids, scores);
            if (found < 0) throw new KvopticalException("kvGalleryIdentify", found);
            var candidates = new Candidate[found];
            for (int i = 0; i < found; ++i) candidates[i] = new Candidate(ids[i], scores[i]);
            return candidates;
        }

        public void Dispose()
        {
            handle.Dispose();
        }
    }

    /// <summary>The library's gallery; releasing it calls kvGalleryDestroy.</summary>
    internal sealed class GallerySafeHandle : SafeHandle
    {
        private GallerySafeHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.kvGalleryDestroy(handle);
            return true;
        }
    }
}
