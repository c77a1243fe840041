#!/usr/bin/env bash
# prepare-windows-deps.sh [i686|x86_64]
# Prepares the dependency prefix of one Windows build from Debian's own packages and prints its path
# as the last line of standard output: i686 (the default) for the 32-bit DLL of MetaTrader 4, x86_64
# for the 64-bit DLL of MetaTrader 5.
#   OpenSSL      static libssl and libcrypto built from `apt-get source openssl` (for TLS builds)
#   rabbitmq-c   static library built from `apt-get source librabbitmq` with SSL against that OpenSSL
#                (no tools, tests, docs); builds without TLS never reference its SSL part
#   pugixml      static library built from `apt-get source pugixml`
#   GoogleTest   built from the sources of Debian's googletest package (/usr/src/googletest)
#   spdlog, fmt  the headers of libspdlog-dev and libfmt-dev, used header-only
# The prefixes live side by side in a cache folder outside the clone, each keyed on its architecture,
# the package versions, the compiler and this script (with the toolchain files), so a repeated run
# finds its prefix and returns at once.
#   QV_WINDOWS_DEPS_CACHE   cache folder (default /var/cache/qvmt4-windows-deps)
# Needs scripts/setup-windows.sh first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-i686}
# Per architecture: the toolchain file, OpenSSL's Configure target and whether its assembly is used
# (no-asm: the generated i686 assembly does not assemble for COFF with this binutils, GOTPC
# relocations; the x86_64 assembly does, with the unwind tables that Win64 needs).
case "$arch" in
  i686) toolchain="$root/cmake/toolchain-mingw32.cmake" openssl_target=mingw openssl_asm=no-asm ;;
  x86_64) toolchain="$root/cmake/toolchain-mingw64.cmake" openssl_target=mingw64 openssl_asm= ;;
  *) echo "usage: scripts/prepare-windows-deps.sh [i686|x86_64]" >&2; exit 2 ;;
esac
triplet=$arch-w64-mingw32
cache=${QV_WINDOWS_DEPS_CACHE:-/var/cache/qvmt4-windows-deps}
jobs=${QV_JOBS:-2}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
say() { echo "prepare-windows-deps ($arch): $*" >&2; }

installed_version() { dpkg-query -W -f='${Version}' "$1"; }
candidate_version() { apt-cache policy "$1" | awk '/Candidate:/ { print $2; exit }'; }

# apt-get source and the key's OpenSSL version need a deb-src entry; add one for the archive and suite
# the system already uses (before the key: without it the version would be empty, and the next run,
# which has the entry, would key another prefix and build everything again).
has_deb_src() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_deb_src; then
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(apt-cache policy | awk -v s="$suite/main" '$3 == s { print $2; exit }')
  [ -n "$uri" ] || { say "no deb entry for $suite main to mirror as deb-src"; exit 1; }
  say "adding a deb-src entry for $uri $suite main"
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: main"
    [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
      echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  } | $SUDO tee /etc/apt/sources.list.d/qvmt4-deb-src.sources >/dev/null
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q >&2
fi

# Everything that decides the prefix's contents.
openssl_version=$(apt-cache showsrc openssl | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1)
[ -n "$openssl_version" ] || { say "apt-cache showsrc names no version of openssl"; exit 1; }
key_input() {
  echo "arch $arch"
  echo "openssl $openssl_version"
  echo "librabbitmq $(candidate_version librabbitmq-dev)"
  echo "pugixml $(candidate_version libpugixml-dev)"
  for p in googletest libspdlog-dev libfmt-dev "g++-mingw-w64-${arch//_/-}" "mingw-w64-${arch//_/-}-dev"; do
    echo "$p $(installed_version "$p")"
  done
  sha256sum "$0" "$toolchain" "$root/cmake/MinGWToolchain.cmake" | awk '{ print $1 }'
}
key=$(key_input | sha256sum | cut -c1-16)
prefix="$cache/$arch-$key"

if [ -f "$prefix/.complete" ]; then
  say "cached: $prefix"
  echo "$prefix"
  exit 0
fi

$SUDO mkdir -p "$cache"
# One preparation at a time; a second caller waits and then finds the finished prefix.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "/tmp/qvmt4-windows-deps-$arch.XXXXXX")
stage="$prefix.partial"
cleanup() { rm -rf "$work" "$stage"; }
trap cleanup EXIT
rm -rf "$stage"
mkdir -p "$stage/include"

cross_build() {  # source-dir build-name cmake-options...
  local src=$1 name=$2
  shift 2
  say "building $name"
  cmake -S "$src" -B "$work/build-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQV_WINDOWS_DEPS="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" "$@" >"$work/$name-configure.log" 2>&1 ||
    { cat "$work/$name-configure.log" >&2; return 1; }
  cmake --build "$work/build-$name" -j"$jobs" >"$work/$name-build.log" 2>&1 ||
    { tail -50 "$work/$name-build.log" >&2; return 1; }
  cmake --install "$work/build-$name" >/dev/null
}

(cd "$work" && apt-get source -q openssl librabbitmq pugixml >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; exit 1; }
openssl_src=$(find "$work" -maxdepth 1 -type d -name 'openssl-*' | head -1)
rabbitmq_src=$(find "$work" -maxdepth 1 -type d -name 'librabbitmq-*' | head -1)
pugixml_src=$(find "$work" -maxdepth 1 -type d -name 'pugixml-*' | head -1)

# Static, libraries only (OpenSSL 3.0 has no option to skip its documentation; build_libs skips it).
# no-autoload-config: the library never reads an openssl.cnf (its built-in folder is a path of this
# machine, which on a trader's Windows would be any folder that a local user can create).
# no-pinshared: otherwise OpenSSL pins the module it lives in, and FreeLibrary would leave the DLL loaded.
say "building openssl"
(cd "$openssl_src" &&
  ./Configure "$openssl_target" no-shared no-tests no-autoload-config no-pinshared $openssl_asm \
    --cross-compile-prefix="$triplet-" \
    --prefix="$stage" --libdir=lib >"$work/openssl-configure.log" 2>&1 &&
  make -j"$jobs" build_libs >"$work/openssl-build.log" 2>&1 &&
  make install_dev >"$work/openssl-install.log" 2>&1) ||
  { tail -n 50 "$work"/openssl-*.log >&2; exit 1; }

cross_build "$rabbitmq_src" rabbitmq-c -DENABLE_SSL_SUPPORT=ON -DOPENSSL_ROOT_DIR="$stage" \
  -DOPENSSL_USE_STATIC_LIBS=TRUE -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
  -DBUILD_EXAMPLES=OFF -DBUILD_TOOLS=OFF -DBUILD_TOOLS_DOCS=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF \
  -DBUILD_API_DOCS=OFF
cross_build "$pugixml_src" pugixml -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
cross_build /usr/src/googletest googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# Header-only; copied so that the cross build never sees the rest of /usr/include.
cp -a /usr/include/spdlog /usr/include/fmt "$stage/include/"

key_input >"$stage/.key"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
say "ready: $prefix"
echo "$prefix"
