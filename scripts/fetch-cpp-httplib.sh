#!/usr/bin/env bash
# Puts cpp-httplib's single header (httplib.h, Debian's patches applied) and
# its licence into DEST, from Debian's source package of the version Debian
# ships. Debian's binary package, libcpp-httplib-dev, holds a header of
# declarations only (the rest is compiled into its shared library), which no
# Windows build can link and which hides the connection's socket from a
# server; the source package has the whole header. Uses its own package lists
# in a scratch folder and leaves the machine's apt set-up alone.
#   scripts/fetch-cpp-httplib.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-cpp-httplib.sh DEST}
[ -s "$dest/httplib.h" ] && exit 0
command -v dpkg-source >/dev/null || { echo "fetch-cpp-httplib: dpkg-source missing (package dpkg-dev)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/parts" "$scratch/lists/partial" "$scratch/cache/archives/partial"
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
  sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$scratch/parts/src.sources"
else
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$scratch/parts/src.list"
fi
options=(-o Dir::Etc::sourcelist=- -o "Dir::Etc::sourceparts=$scratch/parts" -o "Dir::State::lists=$scratch/lists"
  -o "Dir::Cache=$scratch/cache" -o Debug::NoLocking=1)
apt-get "${options[@]}" -qq update >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; exit 1; }
(cd "$scratch" && apt-get "${options[@]}" -qq source cpp-httplib >>"$scratch/log" 2>&1) || { cat "$scratch/log" >&2; exit 1; }
unpacked=$(ls -d "$scratch"/cpp-httplib-*/ | head -n 1)
mkdir -p "$dest"
cp "$unpacked/LICENSE" "$dest/LICENSE"
cp "$unpacked/httplib.h" "$dest/httplib.h.part"
mv "$dest/httplib.h.part" "$dest/httplib.h"
echo "fetch-cpp-httplib: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$dest/httplib.h") from Debian's source package into $dest"
