#!/usr/bin/env bash
# Builds the release package that a trader installs in one step and prints its path as the last
# line: dist/QvMT4Connector-<version>.zip (the version is the one in VERSION), laid out as the
# terminal's data folder:
#   INSTALL.txt
#   MQL4/Libraries/QvMT4Connector.dll    Release build, stripped, with its version resource
#   MQL4/Include/QvMT4Connector.mqh
#   MQL4/Experts/QvSignalProvider.mq4
#   QV_BUILD_ROOT      build folder root (default ./build; this build goes to package/)
#   QV_PACKAGE_BUILD   an already configured Windows Release build to take the DLL from instead
#                      (scripts/test-windows.sh passes its own, so CI builds the DLL once)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { echo "package: $*" >&2; }

version=$(head -n 1 VERSION)
name="QvMT4Connector-$version"
jobs=${QV_JOBS:-$(nproc)}

bash scripts/setup-windows.sh >&2
dir=${QV_PACKAGE_BUILD:-}
if [ -z "$dir" ]; then
  dir="${QV_BUILD_ROOT:-$root/build}/package"
  deps=$(bash scripts/prepare-windows-deps.sh | tail -n 1)
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" -DQV_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF -DQV_BUILD_BENCH=OFF >&2
fi
build_type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$dir/CMakeCache.txt")
[ "$build_type" = Release ] || { say "$dir is a '$build_type' build, not Release"; exit 1; }
cmake --build "$dir" -j"$jobs" --target QvMT4Connector >&2

stage=$(mktemp -d /tmp/qvmt4-package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/MQL4/Libraries" "$stage/MQL4/Include" "$stage/MQL4/Experts"
i686-w64-mingw32-strip --strip-all -o "$stage/MQL4/Libraries/QvMT4Connector.dll" "$dir/connector/QvMT4Connector.dll"
cp expert_advisor/MQL4/Include/QvMT4Connector.mqh "$stage/MQL4/Include/"
cp expert_advisor/MQL4/Experts/QvSignalProvider.mq4 "$stage/MQL4/Experts/"
# Windows line ends, for Notepad.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' expert_advisor/INSTALL.txt >"$stage/INSTALL.txt"

mkdir -p dist
zip="$root/dist/$name.zip"
rm -f "$zip"
(cd "$stage" && zip -q -X -r "$zip" INSTALL.txt MQL4)
say "wrote $zip ($(du -k "$zip" | cut -f1) KiB)"
echo "$zip"
