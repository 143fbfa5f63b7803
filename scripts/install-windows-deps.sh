#!/usr/bin/env bash
# Installs, with apt-get, what the Windows stages need and the machine lacks. Groups, named as
# arguments: `build` (the 64-bit and 32-bit mingw-w64 compilers, cmake, ninja, zip) and `wine`
# (Wine with its 64-bit and 32-bit loaders; the 32-bit one is Debian's wine32 of the i386
# architecture, which is added to dpkg first).
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    build) packages+=(cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
                      binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 zip unzip) ;;
    wine) packages+=(wine wine64 wine32:i386) ;;
    *) echo "install-windows-deps: unknown group: $group (build, wine)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
