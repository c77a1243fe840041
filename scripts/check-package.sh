#!/usr/bin/env bash
# check-package.sh ZIP
# Fails unless the release package is what scripts/package.sh promises: named after VERSION,
# holding exactly its nine files, the two includes (under MQL4 and MQL5) and both Expert Advisors as
# in the repository, and two DLLs that pass the export and import checks, carry no OpenSSL (the
# package's builds have no TLS), are stripped, carry the version resource and are built for their
# terminal: MQL4's for 32-bit x86 (PE machine i386), MQL5's for x86-64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$1
version=$(head -n 1 "$root/VERSION")
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

[ "$(basename "$zip")" = "QvMT4Connector-$version.zip" ] || fail "$(basename "$zip") is not named after version $version"

expected="INSTALL.txt
MQL4/Experts/QvSignalProvider.mq4
MQL4/Include/QvMT4Connector.mqh
MQL4/Include/QvSignalProvider.mqh
MQL4/Libraries/QvMT4Connector.dll
MQL5/Experts/QvSignalProvider.mq5
MQL5/Include/QvMT4Connector.mqh
MQL5/Include/QvSignalProvider.mqh
MQL5/Libraries/QvMT4Connector.dll"
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the package holds
$files"

unpacked=$(mktemp -d /tmp/qvmt4-check-package.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
for terminal in MQL4 MQL5; do
  for include in QvMT4Connector.mqh QvSignalProvider.mqh; do
    cmp -s "$unpacked/$terminal/Include/$include" "$root/expert_advisor/MQL4/Include/$include" ||
      fail "the $terminal include $include differs from the repository's"
  done
done
for expert in MQL4/Experts/QvSignalProvider.mq4 MQL5/Experts/QvSignalProvider.mq5; do
  cmp -s "$unpacked/$expert" "$root/expert_advisor/$expert" || fail "the Expert Advisor $expert differs from the repository's"
done
grep -q "QvMT4Connector $version" "$unpacked/INSTALL.txt" || fail "INSTALL.txt does not name version $version"

# The PE header's Machine field: a 16-bit little-endian number right after the "PE\0\0" signature,
# whose offset is at 0x3c.
pe_machine() {
  local at
  at=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -tx2 -j $((at + 4)) -N 2 "$1" | tr -d ' '
}

check_dll() {  # dll binutils-triplet machine machine-name
  local dll=$1 tools=$2 rsrc="$unpacked/rsrc.bin" text="$unpacked/rsrc.txt" major minor file_version_ms
  bash "$root/tests/windows_dll/check-dll-tables.sh" "$tools-objdump" "$dll" plain
  if "$tools-objdump" -h "$dll" | grep -q '\.debug'; then fail "$dll is not stripped"; fi
  [ "$(pe_machine "$dll")" = "$3" ] || fail "$dll is built for PE machine $(pe_machine "$dll"), not $4 ($3)"

  # The version resource: its strings (UTF-16) and the binary file version (major << 16 | minor).
  "$tools-objcopy" -O binary --only-section=.rsrc "$dll" "$rsrc"
  [ -s "$rsrc" ] || fail "$dll has no resources"
  "$tools-strings" -el -n 3 "$rsrc" >"$text"
  value() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$text"; }
  [ "$(value ProductName)" = QvMT4Connector ] || fail "ProductName is '$(value ProductName)'"
  [ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion is '$(value ProductVersion)', not $version"
  [ "$(value FileVersion)" = "$version" ] || fail "FileVersion is '$(value FileVersion)', not $version"
  [ -n "$(value FileDescription)" ] || fail "no FileDescription"
  [ -n "$(value LegalCopyright)" ] || fail "no LegalCopyright"
  IFS=. read -r major minor _ <<<"$version"
  file_version_ms=$(od -An -tx4 -v -w4 "$rsrc" | tr -d ' ' | awk '$0 == "feef04bd" { getline; getline; print; exit }')
  [ "$file_version_ms" = "$(printf '%08x' $(((major << 16) | minor)))" ] || fail "binary file version is $file_version_ms"
}
check_dll "$unpacked/MQL4/Libraries/QvMT4Connector.dll" i686-w64-mingw32 014c i386
check_dll "$unpacked/MQL5/Libraries/QvMT4Connector.dll" x86_64-w64-mingw32 8664 x86-64

echo "check-package: $(basename "$zip") holds the nine files; its DLLs (i386 for MQL4, x86-64 for MQL5) carry no OpenSSL, are stripped, export the eleven functions and report version $version"
