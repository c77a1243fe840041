#!/usr/bin/env bash
# check-package.sh ZIP
# Fails unless the release package is what scripts/package.sh promises: named after VERSION,
# holding exactly its four files, the include and the Expert Advisor as in the repository, and a
# DLL that passes the export and import checks, is stripped and carries the version resource.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$1
version=$(head -n 1 "$root/VERSION")
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

[ "$(basename "$zip")" = "QvMT4Connector-$version.zip" ] || fail "$(basename "$zip") is not named after version $version"

expected="INSTALL.txt
MQL4/Experts/QvSignalProvider.mq4
MQL4/Include/QvMT4Connector.mqh
MQL4/Libraries/QvMT4Connector.dll"
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the package holds
$files"

unpacked=$(mktemp -d /tmp/qvmt4-check-package.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
cmp -s "$unpacked/MQL4/Include/QvMT4Connector.mqh" "$root/expert_advisor/MQL4/Include/QvMT4Connector.mqh" ||
  fail "the include differs from the repository's"
cmp -s "$unpacked/MQL4/Experts/QvSignalProvider.mq4" "$root/expert_advisor/MQL4/Experts/QvSignalProvider.mq4" ||
  fail "the Expert Advisor differs from the repository's"
grep -q "QvMT4Connector $version" "$unpacked/INSTALL.txt" || fail "INSTALL.txt does not name version $version"

dll="$unpacked/MQL4/Libraries/QvMT4Connector.dll"
bash "$root/tests/windows_dll/check-dll-tables.sh" i686-w64-mingw32-objdump "$dll"
if i686-w64-mingw32-objdump -h "$dll" | grep -q '\.debug'; then fail "the DLL is not stripped"; fi

# The version resource: its strings (UTF-16) and the binary file version (major << 16 | minor).
i686-w64-mingw32-objcopy -O binary --only-section=.rsrc "$dll" "$unpacked/rsrc.bin"
[ -s "$unpacked/rsrc.bin" ] || fail "the DLL has no resources"
i686-w64-mingw32-strings -el -n 3 "$unpacked/rsrc.bin" >"$unpacked/rsrc.txt"
value() { awk -v key="$1" 'found { print; exit } $0 == key { found = 1 }' "$unpacked/rsrc.txt"; }
[ "$(value ProductName)" = QvMT4Connector ] || fail "ProductName is '$(value ProductName)'"
[ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion is '$(value ProductVersion)', not $version"
[ "$(value FileVersion)" = "$version" ] || fail "FileVersion is '$(value FileVersion)', not $version"
[ -n "$(value FileDescription)" ] || fail "no FileDescription"
[ -n "$(value LegalCopyright)" ] || fail "no LegalCopyright"
IFS=. read -r major minor _ <<<"$version"
file_version_ms=$(od -An -tx4 -v -w4 "$unpacked/rsrc.bin" | tr -d ' ' | awk '$0 == "feef04bd" { getline; getline; print; exit }')
[ "$file_version_ms" = "$(printf '%08x' $(((major << 16) | minor)))" ] || fail "binary file version is $file_version_ms"

echo "check-package: $(basename "$zip") holds the four files; its DLL is stripped, exports the eleven functions and reports version $version"
