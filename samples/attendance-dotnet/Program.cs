// attendance-dotnet - the sample time-attendance program in C# on the
// Kvoptical library, with the commands of the C sample (samples/attendance):
//
//   attendance-dotnet devices                  the library, the algorithm and each sensor
//   attendance-dotnet enrol ID NAME            three captures of a finger -> enrolment template
//   attendance-dotnet verify ID                is the finger on the sensor that of ID?
//   attendance-dotnet identify                 whose finger is on the sensor?
//   attendance-dotnet list | remove ID         the people enrolled
//   attendance-dotnet record DIR               a capture as a finger image record and BMP files
//   attendance-dotnet demo [--people N] DIR    the whole scenario in one run
//
// The database is the C sample's file: one line per person, ID, TAB, NAME,
// TAB, the enrolment template's 344-character Base64 text (UTF-8). It is
// always written anew and renamed over the old one; lines that cannot be
// read are reported, never used, and kept when the file is written again.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Kvoptical;

namespace Kvoptical.Samples
{
    internal sealed class Person
    {
        public string Id;
        public string Name;
        public EnrolmentTemplate Enrolled;
    }

    // The people enrolled, and the lines of the file that could not be read.
    internal sealed class Database
    {
        private const int IdMaxChars = 32;
        private const int NameMaxBytes = 64;
        private static readonly Encoding Utf8 = new UTF8Encoding(false);

        public readonly List<Person> People = new List<Person>();
        private readonly List<byte[]> damaged = new List<byte[]>();
        private readonly string path;

        private Database(string path)
        {
            this.path = path;
        }

        // IDs: 1 to 32 letters, digits, '-', '_' or '.'.
        public static bool ValidId(string id)
        {
            return Regex.IsMatch(id, @"^[A-Za-z0-9._-]{1," + IdMaxChars + @"}\z");
        }

        // Names: 1 to 64 bytes of UTF-8 without control characters.
        public static bool ValidName(string name)
        {
            int bytes = Utf8.GetByteCount(name);
            return bytes >= 1 && bytes <= NameMaxBytes && !name.Any(c => c < 0x20 || c == 0x7F);
        }

        public Person Find(string id)
        {
            return People.FirstOrDefault(p => p.Id == id);
        }

        // A missing file is an empty database. Lines are bytes until they are
        // read: one that is not UTF-8 is kept as it was, byte for byte.
        public static Database Load(string path)
        {
            var db = new Database(path);
            if (!File.Exists(path)) return db;
            byte[] bytes = File.ReadAllBytes(path);
            var strict = new UTF8Encoding(false, true);
            int number = 0;
            for (int start = 0; start < bytes.Length;)
            {
                int end = Array.IndexOf(bytes, (byte)'\n', start);
                if (end < 0) end = bytes.Length;
                int length = end - start;
                while (length > 0 && bytes[start + length - 1] == '\r') --length;
                var raw = new byte[length];
                Buffer.BlockCopy(bytes, start, raw, 0, length);
                start = end + 1;
                ++number;
                if (length == 0) continue;
                Person person = null;
                try
                {
                    person = Parse(strict.GetString(raw));
                }
                catch (DecoderFallbackException)
                {
                }
                if (person == null || db.Find(person.Id) != null)
                {
                    Console.Error.WriteLine("attendance: {0} line {1} cannot be read and is ignored (kept in the file)", path, number);
                    db.damaged.Add(raw);
                    continue;
                }
                db.People.Add(person);
            }
            return db;
        }

        private static Person Parse(string line)
        {
            string[] fields = line.Split('\t');
            if (fields.Length != 3 || !ValidId(fields[0]) || !ValidName(fields[1]) ||
                fields[2].Length != Kv.TemplateBase64Chars)
                return null;
            try
            {
                return new Person {Id = fields[0], Name = fields[1], Enrolled = EnrolmentTemplate.FromBase64(fields[2])};
            }
            catch (Exception e) when (e is KvopticalException || e is ArgumentException)
            {
                return null;
            }
        }

        // The whole file anew, renamed over the old one.
        public bool Save()
        {
            string temporary = path + ".new";
            try
            {
                var lines = People.Select(p => Utf8.GetBytes(p.Id + "\t" + p.Name + "\t" + p.Enrolled.ToBase64())).Concat(damaged);
                File.WriteAllBytes(temporary, lines.SelectMany(l => l.Concat(new[] {(byte)'\n'})).ToArray());
                if (File.Exists(path))
                    File.Replace(temporary, path, null);
                else
                    File.Move(temporary, path);
                return true;
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                Console.Error.WriteLine("attendance: cannot write {0}; the database is unchanged ({1})", path, e.Message);
                try
                {
                    File.Delete(temporary);
                }
                catch (IOException)
                {
                }
                return false;
            }
        }
    }

    internal sealed class Program
    {
        private const int DefaultTimeLimitMs = 20000;
        private const int DemoMaxPeople = 50;
        private static readonly string[] DemoNames = {"Alice Martin", "Bruno Keller", "Chen Wei", "Dalia Haddad", "Emeka Obi"};

        private string database = "attendance.db";
        private int device;
        private int timeLimitMs = DefaultTimeLimitMs;
        // Ctrl+C cancels the capture that waits; with none waiting it ends the program.
        private CancellationTokenSource capturing;
        private readonly object capturingLock = new object();
        private int lastCaptureResult;

        private sealed class Prompts : IProgress<string>
        {
            public void Report(string text)
            {
                if (text.Length > 0) Console.WriteLine("  sensor: " + text);
            }
        }

        private static int Main(string[] args)
        {
            try
            {
                return new Program().Run(args);
            }
            catch (KvopticalException e)
            {
                Console.Error.WriteLine("attendance: " + e.Message);
                return 1;
            }
        }

        private int Run(string[] args)
        {
            int i = 0;
            for (; i + 1 < args.Length && args[i].StartsWith("--"); i += 2)
            {
                if (args[i] == "--db") database = args[i + 1];
                else if (args[i] == "--device" && Number(args[i + 1], 0, Kv.MaxDeviceIndex, out device)) continue;
                else if (args[i] == "--time-limit" && Number(args[i + 1], 0, 3600000, out timeLimitMs)) continue;
                else break;
            }
            if (i >= args.Length || args[i].StartsWith("--")) return Usage();
            string command = args[i++];
            int rest = args.Length - i;
            Console.CancelKeyPress += OnCtrlC;
            Sensors.Language = 2; // English prompts
            bool done;
            if (command == "devices" && rest == 0) done = Devices();
            else if (command == "enrol" && rest == 2) done = Enrol(args[i], args[i + 1]);
            else if (command == "verify" && rest == 1) done = Verify(args[i], false);
            else if (command == "identify" && rest == 0) done = !string.IsNullOrEmpty(Identify("identify"));
            else if (command == "list" && rest == 0) done = List();
            else if (command == "remove" && rest == 1) done = Remove(args[i]);
            else if (command == "record" && rest == 1) done = Record(args[i]);
            else if (command == "demo" && (rest == 1 || rest == 3))
            {
                int people = 5;
                if (rest == 3 && (args[i] != "--people" || !Number(args[i + 1], 1, DemoMaxPeople, out people))) return Usage();
                done = Demo(people, args[args.Length - 1]);
            }
            else return Usage();
            return done ? 0 : 1;
        }

        private static int Usage()
        {
            Console.WriteLine(
                "usage: attendance-dotnet [--db FILE] [--device N] [--time-limit MS] COMMAND\n" +
                "  devices                 the library's and the algorithm's versions, each sensor's version,\n" +
                "                          serial number and logo\n" +
                "  enrol ID NAME           enrol a person from three captures of one finger\n" +
                "  verify ID               is the finger on the sensor that of ID?\n" +
                "  identify                whose finger is on the sensor?\n" +
                "  list                    the people enrolled\n" +
                "  remove ID               forget a person\n" +
                "  record DIR              capture a finger image record: DIR/capture.fir, DIR/capture.bmp and the\n" +
                "                          record read back as DIR/capture-from-record.bmp\n" +
                "  demo [--people N] DIR   the whole scenario in one run, its files in DIR: enrol N people (default 5),\n" +
                "                          verify and identify each, refuse a stranger, export a record. The sensor\n" +
                "                          should see each person three times, each once, each once again, a\n" +
                "                          stranger, and the first person again\n" +
                "--db FILE (default attendance.db), --device N (default 0), --time-limit MS for each capture\n" +
                "(default " + DefaultTimeLimitMs + ", 0: none). Ctrl+C cancels a capture that waits for a finger.");
            return 2;
        }

        private static bool Number(string text, int low, int high, out int value)
        {
            return int.TryParse(text, System.Globalization.NumberStyles.None,
                                System.Globalization.CultureInfo.InvariantCulture, out value) && value >= low && value <= high;
        }

        private void OnCtrlC(object sender, ConsoleCancelEventArgs e)
        {
            lock (capturingLock)
            {
                if (capturing == null) return; // ends the program: the file is replaced as a whole
                e.Cancel = true;
                capturing.Cancel();
            }
        }

        private TimeSpan TimeLimit
        {
            get { return timeLimitMs == 0 ? Timeout.InfiniteTimeSpan : TimeSpan.FromMilliseconds(timeLimitMs); }
        }

        // Runs one capture with Ctrl+C wired to its cancellation; the result code
        // (0, or the failure's) is printed in words.
        private T Capture<T>(string function, Func<CancellationToken, System.Threading.Tasks.Task<T>> start) where T : class
        {
            var cts = new CancellationTokenSource();
            lock (capturingLock) capturing = cts;
            T result = null;
            int code = 0;
            string words = "success";
            try
            {
                result = start(cts.Token).GetAwaiter().GetResult();
            }
            catch (OperationCanceledException)
            {
                code = Kv.ErrCancelled;
                words = "cancelled";
            }
            catch (KvopticalException e)
            {
                code = e.ResultCode;
                words = e.ResultDescription;
            }
            finally
            {
                lock (capturingLock) capturing = null;
                cts.Dispose();
            }
            lastCaptureResult = code;
            Console.WriteLine("  {0}: {1} ({2})", function, code, words);
            return result;
        }

        // One image of a finger, waiting for the lift so that the next capture sees a new touch.
        private FingerImage CaptureFinger(string who)
        {
            Console.WriteLine(who + ": place your finger on the sensor");
            return Capture("kvGetImage", token => Sensors.CaptureAsync(device, TimeLimit, true, new Prompts(), token));
        }

        private FeatureTemplate CaptureTemplate(string who)
        {
            FingerImage image = CaptureFinger(who);
            if (image == null) return null;
            FeatureTemplate features;
            int result = FeatureTemplate.TryExtract(image.ToArray(), out features);
            Console.WriteLine("  kvGetTz256: {0} ({1})", result, result == 0 ? "feature template extracted" : ResultText.Describe("kvGetTz256", result));
            return features;
        }

        private static string Printable(byte[] bytes)
        {
            return new string(bytes.Select(b => b >= 0x20 && b < 0x7F ? (char)b : '.').ToArray());
        }

        private static void PrintBytes(string label, Func<byte[]> read)
        {
            try
            {
                byte[] bytes = read();
                Console.WriteLine("  {0,-8}{1}  \"{2}\"", label, BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant(), Printable(bytes));
            }
            catch (KvopticalException e)
            {
                Console.WriteLine("  {0,-8}{1} ({2})", label, e.ResultCode, e.ResultDescription);
            }
        }

        private bool Devices()
        {
            Console.WriteLine("library: " + Sensors.LibraryVersion);
            Console.WriteLine("algorithm: " + Sensors.AlgorithmVersion);
            int count;
            try
            {
                count = Sensors.Count;
            }
            catch (KvopticalException e)
            {
                Console.WriteLine("kvGetDeviceNum: {0} ({1})", e.ResultCode, e.ResultDescription);
                return false;
            }
            Console.WriteLine("kvGetDeviceNum: 0 (success)");
            Console.WriteLine("sensors: " + count);
            for (int index = 0; index < count && index <= Kv.MaxDeviceIndex; ++index)
            {
                Console.WriteLine("sensor " + index);
                PrintBytes("version", () => Sensors.GetVersion(index));
                PrintBytes("serial", () => Sensors.GetSerial(index));
                PrintBytes("logo", () => Sensors.GetLogo(index));
            }
            return true;
        }

        private bool Enrol(string id, string name)
        {
            if (!Database.ValidId(id))
            {
                Console.Error.WriteLine("attendance: an ID is 1 to 32 letters, digits, '-', '_' or '.'");
                return false;
            }
            if (!Database.ValidName(name))
            {
                Console.Error.WriteLine("attendance: a name is 1 to 64 bytes without control characters (tabs, line breaks)");
                return false;
            }
            Database db = Database.Load(database);
            if (db.Find(id) != null)
            {
                Console.WriteLine("enrol {0}: already enrolled (remove it first)", id);
                return false;
            }
            // All three captures are taken even when one gives no template: the
            // person goes on touching the sensor three times either way.
            var features = new List<FeatureTemplate>();
            bool usable = true;
            int taken;
            for (taken = 0; taken < 3; ++taken)
            {
                FeatureTemplate t = CaptureTemplate(string.Format("enrol {0} ({1}), capture {2} of 3", id, name, taken + 1));
                if (t == null)
                {
                    if (lastCaptureResult != 0) break; // no image: cancelled, time limit, no sensor
                    usable = false;
                }
                features.Add(t);
            }
            bool done = false;
            if (taken == 3 && usable)
            {
                EnrolmentTemplate enrolled = EnrolmentTemplate.TryCreate(features[0], features[1], features[2]);
                Console.WriteLine("  kvGetMB256: {0} ({1})", enrolled != null ? 0 : -1,
                                  enrolled != null ? "enrolment template built" : "the three captures do not match each other");
                if (enrolled != null)
                {
                    db.People.Add(new Person {Id = id, Name = name, Enrolled = enrolled});
                    done = db.Save();
                }
            }
            Console.WriteLine("enrol {0}: {1}", id, done ? "enrolled" : "not enrolled");
            return done;
        }

        // A claim of someone not enrolled is refused at once, or, with
        // captureAnyway, after the capture (the demo keeps its order of touches).
        private bool Verify(string id, bool captureAnyway)
        {
            Database db = Database.Load(database);
            Person person = Database.ValidId(id) ? db.Find(id) : null;
            if (person == null)
            {
                if (captureAnyway && Database.ValidId(id)) CaptureTemplate("verify " + id);
                Console.WriteLine("verify {0}: not enrolled", id);
                return false;
            }
            FeatureTemplate features = CaptureTemplate(string.Format("verify {0} ({1})", person.Id, person.Name));
            if (features == null)
            {
                Console.WriteLine("verify {0}: no usable capture", id);
                return false;
            }
            bool match = person.Enrolled.Verify(features);
            Console.WriteLine("  kvFingerMatch256: {0} ({1})", match ? 0 : -1, match ? "match" : "no match");
            Console.WriteLine("verify {0}: {1}", id, match ? "verified" : "refused");
            return match;
        }

        // The ID found, "" for nobody, null when the search could not be made.
        // Everyone enrolled goes into a gallery of one search thread, which
        // answers with the best person kvFingerMatch256 would accept.
        private string Identify(string who)
        {
            Database db = Database.Load(database);
            using (var gallery = new Gallery(1))
            {
                for (int i = 0; i < db.People.Count; ++i)
                {
                    try
                    {
                        gallery.Add((uint)i, db.People[i].Enrolled);
                    }
                    catch (KvopticalException)
                    {
                        Console.WriteLine("identify: the template of {0} cannot be searched; enrol {0} again", db.People[i].Id);
                    }
                }
                FeatureTemplate features = CaptureTemplate(who);
                if (features == null)
                {
                    Console.WriteLine("identify: no usable capture");
                    return null;
                }
                var best = gallery.Identify(features, Kv.DefaultSecurityLevel, 1);
                if (best.Count == 0)
                {
                    Console.WriteLine("identify: nobody recognised among {0} people", db.People.Count);
                    return "";
                }
                Person found = db.People[(int)best[0].Id];
                Console.WriteLine("identify: {0} ({1}), score {2}, best of {3} people", found.Id, found.Name, best[0].Score, gallery.Count);
                return found.Id;
            }
        }

        private bool List()
        {
            Database db = Database.Load(database);
            Console.WriteLine("{0} people enrolled in {1}", db.People.Count, database);
            foreach (Person p in db.People) Console.WriteLine("  {0}\t{1}", p.Id, p.Name);
            return true;
        }

        private bool Remove(string id)
        {
            Database db = Database.Load(database);
            Person person = Database.ValidId(id) ? db.Find(id) : null;
            bool done = person != null && db.People.Remove(person) && db.Save();
            Console.WriteLine("remove {0}: {1}", id, done ? "removed" : person != null ? "failed" : "not enrolled");
            return done;
        }

        // A capture as a finger image record (capture.fir), its image as a BMP
        // file (capture.bmp), and the record read back into a BMP file of its
        // own (capture-from-record.bmp), which must hold the same image.
        private bool Record(string folder)
        {
            Console.WriteLine("record: place your finger on the sensor");
            FingerImageRecord record = Capture("kvGetISOImage",
                token => Sensors.CaptureRecordAsync(device, TimeLimit, true, new Prompts(), token));
            if (record == null) return false;
            string recordPath = Path.Combine(folder, "capture.fir");
            string bmpPath = Path.Combine(folder, "capture.bmp");
            string readBackPath = Path.Combine(folder, "capture-from-record.bmp");
            try
            {
                File.WriteAllBytes(recordPath, record.ToArray());
                Console.WriteLine("  finger image record ({0} bytes with its authentication code): {1}", Kv.IsoRecordBytes, recordPath);
                record.Image.SaveBmp(bmpPath);
                Console.WriteLine("  kvSaveBMP {0}: 0 (written)", bmpPath);
                record.SaveImageAsBmp(readBackPath);
                Console.WriteLine("  kvISOImageToFile {0}: 0 (written)", readBackPath);
                FingerImage readBack = FingerImage.LoadBmp(readBackPath);
                Console.WriteLine("  kvReadBMP {0}: 0 (read), {1} x {2}", readBackPath, readBack.Width, readBack.Height);
                bool same = readBack.ToArray().SequenceEqual(record.Image.ToArray());
                Console.WriteLine("record: " + (same ? "the record reads back as the captured image" : "the record reads back differently"));
                return same;
            }
            catch (KvopticalException e)
            {
                Console.WriteLine("  " + e.Message);
                return false;
            }
            catch (IOException e)
            {
                Console.WriteLine("record: cannot write {0} ({1})", recordPath, e.Message);
                return false;
            }
        }

        // The scenario in one run: the sensor sees each person three times, each
        // once, each once again, a stranger, and the first person again.
        private bool Demo(int people, string folder)
        {
            database = Path.Combine(folder, "attendance.db");
            File.Delete(database); // a fresh database for each run
            Func<int, string> id = p => string.Format("P{0:000}", p);
            Func<int, string> name = p => p <= DemoNames.Length ? DemoNames[p - 1] : "Person " + p;
            Console.WriteLine("== the library and the sensors");
            Devices();
            Console.WriteLine("== enrolment of {0} people", people);
            int enrolled = Enumerable.Range(1, people).Count(p => Enrol(id(p), name(p)));
            Console.WriteLine("== each person verified");
            int verified = Enumerable.Range(1, people).Count(p => Verify(id(p), true));
            Console.WriteLine("== each person identified");
            int identified = 0;
            for (int p = 1; p <= people; ++p)
            {
                string found = Identify("identify (the person claims nothing)");
                if (found == id(p)) ++identified;
                Console.WriteLine("  expected {0}: {1}", id(p), found == id(p) ? "right" : "wrong");
            }
            Console.WriteLine("== a stranger");
            bool strangerRefused = Identify("identify (someone never enrolled)") == "";
            Console.WriteLine("  " + (strangerRefused ? "refused, as it should be" : "NOT refused"));
            Console.WriteLine("== a capture exported as a finger image record");
            bool recorded = Record(folder);
            Console.WriteLine("== summary: enrolled {0} of {1}, verified {2} of {1}, identified {3} of {1}, stranger {4}, record {5}",
                              enrolled, people, verified, identified, strangerRefused ? "refused" : "accepted",
                              recorded ? "exported" : "failed");
            return enrolled == people && verified == people && identified == people && strangerRefused && recorded;
        }
    }
}
