// Every result code of every export has its words from the SDK reference,
// and the exception carries export, code and words.
using System;
using System.IO;
using System.Runtime.Serialization.Formatters.Binary;
using NUnit.Framework;

namespace Kvoptical.Tests
{
    [TestFixture]
    public class ResultCodeTests
    {
        // Read by NUnit through TestCaseSource.
#pragma warning disable 414
        private static readonly object[][] Codes =
        {
            new object[] {"kvGetImage", 0, "success"},
            new object[] {"kvGetImage", -1, "the direct route failed"},
            new object[] {"kvGetImage", -2, "cancelled by kvCancelGetImage"},
            new object[] {"kvGetImage", -3, "no finger within the time limit, or the finger not lifted within it"},
            new object[] {"kvGetImage", -5, "an image read failed while waiting for the finger to be lifted"},
            new object[] {"kvGetImage", -10, "device index outside 0 to 15 (nothing touched)"},
            new object[] {"kvGetImage", -11, "a capture already runs on this index, in this or another program"},
            new object[] {"kvGetISOImage", -12, "no sensor here, and the capture service is not reachable"},
            new object[] {"kvGetDeviceNum", -13, "no sensor here, and the capture service did not reply"},
            new object[] {"kvGetImage", -14, "the capture service did not understand the request"},
            new object[] {"kvGetImage", -7, "the capture service's own status"},
            new object[] {"kvGetDeviceVersion", -1, "device index outside 0 to 15, or no sensor at the index"},
            new object[] {"kvGetDeviceSerial", -2, "the sensor did not reply"},
            new object[] {"kvGetDeviceLogo", -3, "the sensor replied to another command"},
            new object[] {"kvGetDeviceVersion", -4, "the sensor reported a failure"},
            new object[] {"kvGetDeviceVersion", -12, "no sensor here, and the capture service is not reachable"},
            new object[] {"kvGetDeviceSerial", -13, "no sensor here, and the capture service did not reply"},
            new object[] {"kvGetDeviceLogo", -14, "the capture service did not understand the request"},
            new object[] {"kvGetDeviceLogo", 5, "the capture service's own status"},
            new object[] {"kvGetTz256", 1, "too little finger"},
            new object[] {"kvGetTz256", 2, "no usable minutiae or too poor a quality"},
            new object[] {"kvGetTzBase64", -1, "any failure"},
            new object[] {"kvGetMB256", -1, "the three feature templates do not make an enrolment template: each step needs the two to match"},
            new object[] {"kvGetMBBase64", -1, "the three feature templates do not make an enrolment template: each step needs the two to match"},
            new object[] {"kvFingerMatch256", -1, "no match"},
            new object[] {"kvFingerMatchBase64", -1, "no match"},
            new object[] {"kvBase64Encode", 0, "nothing written: the capacity is smaller than the encoded length"},
            new object[] {"kvBase64Decode", 0, "invalid text"},
            new object[] {"kvSaveBMP", -1, "the file cannot be created"},
            new object[] {"kvReadBMP", -1, "the file cannot be opened or its pixels would not fit"},
            new object[] {"kvISOImageToFile", -1, "the file cannot be created, or the header's size exceeds 77 824 pixels"},
            new object[] {"kvISOImageToFile", -2, "the record does not start with \"FIR\""},
            new object[] {"kvGalleryCreate", -1, "the gallery or its threads cannot be had"},
            new object[] {"kvGalleryAdd", -1, "a template the matcher would not read or an id already present"},
            new object[] {"kvGalleryAddBase64", -1, "a template the matcher would not read or an id already present"},
            new object[] {"kvGalleryRemove", -1, "the id is absent"},
            new object[] {"kvGalleryIdentify", -1, "bad arguments, or working memory cannot be had"},
            new object[] {"kvGalleryCount", -1, "null gallery"},
            new object[] {"kvGetTz256", 7, "unknown result"},
        };
#pragma warning restore 414

        [Test]
        [TestCaseSource("Codes")]
        public void EveryCodeHasItsWords(string function, int code, string words)
        {
            Assert.That(ResultText.Describe(function, code), Is.EqualTo(words));
            var ex = new KvopticalException(function, code);
            Assert.That(ex.Function, Is.EqualTo(function));
            Assert.That(ex.ResultCode, Is.EqualTo(code));
            Assert.That(ex.ResultDescription, Is.EqualTo(words));
            Assert.That(ex.Message, Is.EqualTo(function + ": " + code + " (" + words + ")"));
        }

        [Test]
        public void TheExceptionKeepsItsCodeThroughSerialisation()
        {
            var stream = new MemoryStream();
            new BinaryFormatter().Serialize(stream, new KvopticalException("kvGetImage", -11));
            stream.Position = 0;
            var copy = (KvopticalException)new BinaryFormatter().Deserialize(stream);
            Assert.That(copy.Function, Is.EqualTo("kvGetImage"));
            Assert.That(copy.ResultCode, Is.EqualTo(-11));
        }
    }
}
