using System.Reflection;

// The version comes from the build: bindings/dotnet/build-assembly.sh writes
// it from the project's version, the .NET SDK from the project file.
[assembly: AssemblyTitle("Kvoptical")]
[assembly: AssemblyDescription("The optical fingerprint sensor and its fingerprint algorithm from C#")]
