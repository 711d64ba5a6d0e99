// The declarations of the binding against the C headers: every prototype of
// include/kvoptical.h and include/kvoptical_gallery.h has exactly one
// declaration of the same name, convention, argument count and argument
// kinds, and every number of the headers its constant; the same for the
// tests' own declarations of include/kvoptical_sim.h.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Kvoptical.Tests
{
    [TestFixture]
    public class DeclarationTests
    {
        private sealed class Prototype
        {
            public string Name;
            public string Returns;
            public List<string> Parameters;
        }

        private static string Header(string name)
        {
            string text = File.ReadAllText(Path.Combine(TestData.SourceDir, "include", name));
            text = Regex.Replace(text, @"/\*.*?\*/", " ", RegexOptions.Singleline);
            return Regex.Replace(text, @"//[^\n]*", " ");
        }

        private static string Squeeze(string text)
        {
            return Regex.Replace(text, @"\s+", " ").Replace(" *", "*").Trim();
        }

        private static List<Prototype> Prototypes(string header)
        {
            var found = new List<Prototype>();
            foreach (Match m in Regex.Matches(Header(header), @"KV_API\s+([^;]*?)\s*KV_STDCALL\s+(\w+)\s*\(([^)]*)\)\s*;"))
                found.Add(new Prototype
                {
                    Returns = Squeeze(m.Groups[1].Value),
                    Name = m.Groups[2].Value,
                    Parameters = ParameterTypes(m.Groups[3].Value)
                });
            Assert.That(found, Is.Not.Empty, header);
            return found;
        }

        // The types of a C parameter list, without names and const.
        private static List<string> ParameterTypes(string list)
        {
            var types = new List<string>();
            string squeezed = Squeeze(list);
            if (squeezed == "void" || squeezed.Length == 0) return types;
            foreach (string parameter in squeezed.Split(','))
            {
                string p = Squeeze(Regex.Replace(parameter, @"\bconst\b", " "));
                types.Add(Squeeze(Regex.Replace(p, @"\w+$", "")));
            }
            return types;
        }

        // The C typedefs of function pointers: name -> (return, parameters).
        private static Dictionary<string, Prototype> Callbacks(string header)
        {
            var found = new Dictionary<string, Prototype>();
            foreach (Match m in Regex.Matches(Header(header), @"typedef\s+(\w+)\s*\(\s*KV_STDCALL\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;"))
                found[m.Groups[2].Value] = new Prototype
                {
                    Returns = m.Groups[1].Value,
                    Name = m.Groups[2].Value,
                    Parameters = ParameterTypes(m.Groups[3].Value)
                };
            return found;
        }

        // Whether a C# parameter type passes what the C type says, the way the
        // binding passes it: byte arrays for bytes and texts, references or
        // arrays for integer pointers, the gallery's handle for the gallery.
        private static bool Passes(string c, Type cs, bool inCallback, Dictionary<string, Prototype> callbacks)
        {
            switch (c)
            {
                case "int": return cs == typeof(int);
                case "unsigned int": return cs == typeof(uint);
                case "int*": return cs == typeof(int).MakeByRefType() || cs == typeof(int[]);
                case "unsigned int*": return cs == typeof(uint).MakeByRefType() || cs == typeof(uint[]);
                case "char*":
                case "unsigned char*": return cs == typeof(byte[]) || (inCallback && cs == typeof(IntPtr));
                case "void*": return cs == typeof(IntPtr);
                case "KvGallery*": return cs.Name == "GallerySafeHandle" || cs == typeof(IntPtr);
            }
            Prototype callback;
            if (!callbacks.TryGetValue(c, out callback) || !typeof(Delegate).IsAssignableFrom(cs) || cs.Name != c)
                return false;
            var convention = (UnmanagedFunctionPointerAttribute)Attribute.GetCustomAttribute(
                cs, typeof(UnmanagedFunctionPointerAttribute));
            MethodInfo invoke = cs.GetMethod("Invoke");
            return convention != null && convention.CallingConvention == CallingConvention.Winapi &&
                   Matches(callback, invoke, true, callbacks) == null;
        }

        private static bool Returns(string c, Type cs)
        {
            if (c == "void") return cs == typeof(void);
            if (c == "int") return cs == typeof(int);
            if (c == "KvGallery*") return cs.Name == "GallerySafeHandle";
            return false;
        }

        // Why a declaration does not match its prototype, or null.
        private static string Matches(Prototype c, MethodInfo cs, bool inCallback, Dictionary<string, Prototype> callbacks)
        {
            ParameterInfo[] parameters = cs.GetParameters();
            if (!Returns(c.Returns, cs.ReturnType)) return "returns " + cs.ReturnType.Name + " for " + c.Returns;
            if (parameters.Length != c.Parameters.Count)
                return parameters.Length + " arguments for " + c.Parameters.Count;
            for (int i = 0; i < parameters.Length; ++i)
                if (!Passes(c.Parameters[i], parameters[i].ParameterType, inCallback, callbacks))
                    return "argument " + i + " " + parameters[i].ParameterType.Name + " for " + c.Parameters[i];
            return null;
        }

        private static void CheckDeclarations(Type declarations, params string[] headers)
        {
            var callbacks = new Dictionary<string, Prototype>();
            var prototypes = new List<Prototype>();
            foreach (string header in headers)
            {
                foreach (var pair in Callbacks(header)) callbacks[pair.Key] = pair.Value;
                prototypes.AddRange(Prototypes(header));
            }
            var imports = declarations.GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0)
                .ToDictionary(m => m.Name);
            var problems = new List<string>();
            foreach (Prototype c in prototypes)
            {
                MethodInfo cs;
                if (!imports.TryGetValue(c.Name, out cs))
                {
                    problems.Add(c.Name + ": not declared");
                    continue;
                }
                imports.Remove(c.Name);
                var import = (DllImportAttribute)cs.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
                if (import.Value != "kvoptical") problems.Add(c.Name + ": library " + import.Value);
                if (import.EntryPoint != null && import.EntryPoint != c.Name) problems.Add(c.Name + ": entry point " + import.EntryPoint);
                if (import.CallingConvention != CallingConvention.Winapi)
                    problems.Add(c.Name + ": calling convention " + import.CallingConvention);
                if (!import.ExactSpelling) problems.Add(c.Name + ": not ExactSpelling");
                string why = Matches(c, cs, false, callbacks);
                if (why != null) problems.Add(c.Name + ": " + why);
            }
            foreach (string extra in imports.Keys) problems.Add(extra + ": declared, not in " + string.Join(", ", headers));
            Assert.That(problems, Is.Empty);
        }

        [Test]
        public void TheBindingDeclaresEveryExportOfTheHeadersAsTheyAre()
        {
            CheckDeclarations(typeof(Kv).Assembly.GetType("Kvoptical.NativeMethods", true), "kvoptical.h",
                              "kvoptical_gallery.h");
        }

        [Test]
        public void TheTestsDeclareTheSimulationInterfaceAsItIs()
        {
            CheckDeclarations(typeof(Sim), "kvoptical_sim.h");
        }

        // KV_IMAGE_BYTES -> ImageBytes (prefix taken off, words capitalised).
        private static void CheckConstants(Type constants, string prefix, params string[] headers)
        {
            var problems = new List<string>();
            int seen = 0;
            foreach (string header in headers)
            {
                foreach (Match m in Regex.Matches(Header(header), @"#define\s+(" + prefix + @"\w+)\s+\(?(-?(?:0x[0-9A-Fa-f]+|\d+))u?\)?\s*\n"))
                {
                    string name = string.Concat(m.Groups[1].Value.Substring(prefix.Length).Split('_')
                                                    .Select(w => w.Substring(0, 1) + w.Substring(1).ToLowerInvariant()));
                    string value = m.Groups[2].Value;
                    long expected = value.StartsWith("0x")
                        ? long.Parse(value.Substring(2), NumberStyles.HexNumber)
                        : long.Parse(value, CultureInfo.InvariantCulture);
                    FieldInfo field = constants.GetField(name, BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic);
                    ++seen;
                    if (field == null || !field.IsLiteral)
                        problems.Add(m.Groups[1].Value + ": no constant " + name);
                    else if (Convert.ToInt64(field.GetRawConstantValue()) != expected)
                        problems.Add(m.Groups[1].Value + ": " + name + " is " + field.GetRawConstantValue() + ", not " + expected);
                }
            }
            Assert.That(problems, Is.Empty);
            Assert.That(seen, Is.GreaterThan(0));
        }

        [Test]
        public void EveryNumberOfTheHeadersHasItsConstant()
        {
            CheckConstants(typeof(Kv), "KV_", "kvoptical.h", "kvoptical_gallery.h");
            CheckConstants(typeof(Sim), "KV_SIM_", "kvoptical_sim.h");
        }
    }
}
