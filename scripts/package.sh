#!/usr/bin/env bash
# The release package for Windows: builds the module in release as a 64-bit and a 32-bit DLL
# (the mingw and mingw-x86 presets) and writes build/package/norvane-reader-VERSION-windows.zip
# with x64/norvane_reader.dll, x86/norvane_reader.dll, INSTALL.txt and SHA256SUMS; then unpacks
# the archive again and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-windows-deps.sh build

jobs=$(nproc 2>/dev/null || echo 2)
for preset in mingw mingw-x86; do
  echo "=== package: build the ${preset} preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target norvane_reader -j "$jobs"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt)
[ -n "$version" ] || { echo "package: the project has no version" >&2; exit 1; }
name=norvane-reader-${version}-windows
out=build/package
stage=$out/$name
archive=$out/$name.zip
rm -rf "$stage" "$archive"
mkdir -p "$stage/x64" "$stage/x86"
cp build/mingw/module/norvane_reader.dll "$stage/x64/"
cp build/mingw-x86/module/norvane_reader.dll "$stage/x86/"

# With Windows line ends, for Notepad.
sed 's/$/\r/' >"$stage/INSTALL.txt" <<EOF
Norvane AMR/AAC Reader ${version} for Windows
==========================================

A DirectShow source filter for AMR narrow-band (.amr) and wide-band (.awb) files and AAC
files in ADTS framing (.aac). Once it is registered, DirectShow players open such files
through it; files of these kinds with other or no extensions are recognised by their first
bytes.

  x64\\norvane_reader.dll   for 64-bit players on 64-bit Windows
  x86\\norvane_reader.dll   for 32-bit players: on 32-bit Windows, and on 64-bit Windows

Most players on 64-bit Windows are 64-bit programs, but many are not: register both DLLs
there to serve either kind.

Installing
----------
1. Copy the x64 and x86 folders to where they are to stay, for example
   C:\\Program Files\\Norvane AMR-AAC Reader. Registration records this place: moving or
   deleting the files afterwards breaks the filter.
2. Open a Command Prompt as administrator (Start, type cmd, right-click Command Prompt,
   "Run as administrator") and go to that folder:
     cd /d "C:\\Program Files\\Norvane AMR-AAC Reader"
3. On 64-bit Windows, register the 64-bit DLL with the 64-bit regsvr32 and the 32-bit DLL
   with the 32-bit regsvr32, which is the one in SysWOW64:
     %SystemRoot%\\System32\\regsvr32 x64\\norvane_reader.dll
     %SystemRoot%\\SysWOW64\\regsvr32 x86\\norvane_reader.dll
   On 32-bit Windows, register the 32-bit DLL only:
     %SystemRoot%\\System32\\regsvr32 x86\\norvane_reader.dll
   regsvr32 reports "DllRegisterServer ... succeeded" for each.

Uninstalling
------------
From a Command Prompt as administrator, in the same folder, run the same commands with /u,
then delete the folder:
     %SystemRoot%\\System32\\regsvr32 /u x64\\norvane_reader.dll
     %SystemRoot%\\SysWOW64\\regsvr32 /u x86\\norvane_reader.dll
(on 32-bit Windows: %SystemRoot%\\System32\\regsvr32 /u x86\\norvane_reader.dll)

Checking the download
---------------------
SHA256SUMS holds the SHA-256 digest of each file. Compare with
     certutil -hashfile x64\\norvane_reader.dll SHA256
or, where sha256sum exists: sha256sum -c SHA256SUMS
EOF

(cd "$stage" && sha256sum x64/norvane_reader.dll x86/norvane_reader.dll INSTALL.txt >SHA256SUMS)
# -D: no entries for the folders themselves; -X: no Unix owners and times beyond the standard.
(cd "$stage" && zip -q -X -D ../"$name.zip" x64/norvane_reader.dll x86/norvane_reader.dll \
  INSTALL.txt SHA256SUMS)

# The archive as a user receives it.
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
problems=()
listed=$(unzip -Z1 "$archive" | sort | xargs)
expected="INSTALL.txt SHA256SUMS x64/norvane_reader.dll x86/norvane_reader.dll"
[ "$listed" = "$expected" ] || problems+=("it holds: $listed; expected: $expected")
unzip -q "$archive" -d "$check"
(cd "$check" && sha256sum --quiet -c SHA256SUMS) || problems+=("SHA256SUMS does not match")
for arch in x64 x86; do
  case $arch in
    x64) format=pei-x86-64 objdump=x86_64-w64-mingw32-objdump built=build/mingw ;;
    x86) format=pei-i386 objdump=i686-w64-mingw32-objdump built=build/mingw-x86 ;;
  esac
  dll=$check/$arch/norvane_reader.dll
  [ -f "$dll" ] || continue
  "$objdump" -f "$dll" | grep -q "file format $format" ||
    problems+=("$arch/norvane_reader.dll is not $format")
  cmp -s "$dll" "$built/module/norvane_reader.dll" ||
    problems+=("$arch/norvane_reader.dll is not the DLL that was built")
done
grep -q "Reader ${version} for Windows" "$check/INSTALL.txt" 2>/dev/null ||
  problems+=("INSTALL.txt does not name version ${version}")

if [ ${#problems[@]} -gt 0 ]; then
  printf 'package: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "package: ${archive} ($(stat -c %s "$archive") bytes):"
unzip -l "$archive"
