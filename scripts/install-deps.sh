#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the Windows compile need and the
# machine lacks.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcli11-dev
  g++-mingw-w64-x86-64-posix
  # The decoder check of the tests (test-only): libavcodec and libavutil, found by pkg-config,
  # in the build whose decoders include AMR narrow- and wide-band.
  pkg-config libavcodec-dev libavutil-dev libavcodec-extra
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
