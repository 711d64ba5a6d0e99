#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine: the
# native tool chain, the MinGW-w64 cross compiler for 32-bit Windows, Wine
# (32-bit) to run the Win32 tests, GoogleTest, Google Benchmark and the
# libraries of the tools. Needs root or sudo only when something is missing.
set -euo pipefail

packages=(cmake g++ make pkg-config g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 googletest libgtest-dev
  libbenchmark-dev xvfb libpng-dev libcli11-dev qemu-user-static)
# clang and its runtimes (libFuzzer, sanitizers) for the fuzz and native-clang variants.
packages+=(clang libclang-rt-14-dev)
# The SDK package: the import library for Microsoft's linker (llvm-dlltool),
# its check (lld-link, llvm-nm, llvm-readobj) and the zip file.
packages+=(llvm lld zip unzip)
# The Java binding (JDK, JNA, JUnit 4) and the Pascal unit (Free Pascal; fpcmake and its source for the win32 cross compiler).
packages+=(openjdk-17-jdk-headless libjna-java junit4 fp-compiler fp-utils fpc-source)
# The capture service's web API (JSON, PNG; dpkg-dev unpacks cpp-httplib's source package) and its browser tests.
packages+=(nlohmann-json3-dev libstb-dev dpkg-dev chromium)
# The C# library (bindings/dotnet): Mono's compiler, NUnit, xbuild for its build file, Debian's nuget.
packages+=(mono-mcs mono-devel mono-xbuild nunit-console libnunit-cil-dev nuget)
# The Python package: its wheels (offline), tests, numpy arrays and the DET plot of its sample.
packages+=(python3-build python3-wheel python3-setuptools python3-venv python3-pytest python3-numpy python3-matplotlib)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  # Another installation may hold the package manager's lock: wait for it.
  lock=(-o DPkg::Lock::Timeout=600)
  as_root apt-get "${lock[@]}" update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine's 32-bit programs need a kernel that runs 32-bit x86 code. Where it
# cannot (some virtual machines), run them through QEMU's user-mode emulator.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -e "$binfmt/qemu-i386" ]; then
    echo "setup: this kernel runs no 32-bit x86 programs; running them through qemu-i386"
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:OCF' |
      as_root tee "$binfmt/register" >/dev/null
  fi
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "setup: cannot run 32-bit x86 programs" >&2; exit 1; }
fi
