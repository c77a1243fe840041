#!/usr/bin/env bash
# Builds the release package that a trader installs in one step and prints its path as the last
# line: dist/QvMT4Connector-<version>.zip (the version is the one in VERSION), laid out as the
# terminals' data folders (each DLL a Release build, stripped, with its version resource):
#   INSTALL.txt
#   MQL4/Libraries/QvMT4Connector.dll    32-bit, for MetaTrader 4
#   MQL4/Include/QvMT4Connector.mqh
#   MQL4/Include/QvSignalProvider.mqh    what both Expert Advisors share
#   MQL4/Experts/QvSignalProvider.mq4
#   MQL5/Libraries/QvMT4Connector.dll    64-bit, for MetaTrader 5
#   MQL5/Include/QvMT4Connector.mqh      the same files as MQL4's (they serve both terminals)
#   MQL5/Include/QvSignalProvider.mqh
#   MQL5/Experts/QvSignalProvider.mq5
#   QV_BUILD_ROOT        build folder root (default ./build; these builds go to package/ and package64/)
#   QV_PACKAGE_BUILD     an already configured 32-bit Windows Release build to take that DLL from instead
#   QV_PACKAGE_BUILD64   the same for the 64-bit DLL (scripts/test-windows.sh passes its own builds,
#                        so CI builds each DLL once)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { echo "package: $*" >&2; }

version=$(head -n 1 VERSION)
name="QvMT4Connector-$version"
jobs=${QV_JOBS:-$(nproc)}

bash scripts/setup-windows.sh >&2

# The DLL of one architecture: from the given build, or from a build of its own; built and checked
# to be a Release build.
release_build() {  # arch toolchain-file given-build own-folder
  local arch=$1 dir=$3 deps build_type
  if [ -z "$dir" ]; then
    dir="${QV_BUILD_ROOT:-$root/build}/$4"
    deps=$(bash scripts/prepare-windows-deps.sh "$arch" | tail -n 1)
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" -DQV_WINDOWS_DEPS="$deps" \
      -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_BUILD_BENCH=OFF >&2
  fi
  build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$dir/CMakeCache.txt")
  [ "$build_type" = Release ] || { say "$dir is a '$build_type' build, not Release"; exit 1; }
  cmake --build "$dir" -j"$jobs" --target QvMT4Connector >&2
  echo "$dir"
}
dir32=$(release_build i686 toolchain-mingw32.cmake "${QV_PACKAGE_BUILD:-}" package)
dir64=$(release_build x86_64 toolchain-mingw64.cmake "${QV_PACKAGE_BUILD64:-}" package64)

stage=$(mktemp -d /tmp/qvmt4-package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/MQL4/Libraries" "$stage/MQL4/Include" "$stage/MQL4/Experts" "$stage/MQL5/Libraries" \
  "$stage/MQL5/Include" "$stage/MQL5/Experts"
i686-w64-mingw32-strip --strip-all -o "$stage/MQL4/Libraries/QvMT4Connector.dll" "$dir32/connector/QvMT4Connector.dll"
x86_64-w64-mingw32-strip --strip-all -o "$stage/MQL5/Libraries/QvMT4Connector.dll" "$dir64/connector/QvMT4Connector.dll"
for terminal in MQL4 MQL5; do
  cp expert_advisor/MQL4/Include/QvMT4Connector.mqh expert_advisor/MQL4/Include/QvSignalProvider.mqh \
    "$stage/$terminal/Include/"
done
cp expert_advisor/MQL4/Experts/QvSignalProvider.mq4 "$stage/MQL4/Experts/"
cp expert_advisor/MQL5/Experts/QvSignalProvider.mq5 "$stage/MQL5/Experts/"
# Windows line ends, for Notepad.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' expert_advisor/INSTALL.txt >"$stage/INSTALL.txt"

mkdir -p dist
zip="$root/dist/$name.zip"
rm -f "$zip"
(cd "$stage" && zip -q -X -r "$zip" INSTALL.txt MQL4 MQL5)
say "wrote $zip ($(du -k "$zip" | cut -f1) KiB)"
echo "$zip"
