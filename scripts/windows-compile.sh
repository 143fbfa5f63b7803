#!/usr/bin/env bash
# Compiles every shared source of the tree (all but the *_posix.cpp files and the Linux-only
# tests, tools and benchmarks) with mingw-w64, against the real Windows headers, so that the
# product's portability never drifts.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
count=0
while IFS= read -r src; do
  count=$((count + 1))
  if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -I. -c "$src" -o "$out/$(echo "$src" | tr / _).o"; then
    echo "windows compile failed: $src"
    failed=1
  fi
done < <(git ls-files 'platform/*.cpp' 'formats/*.cpp' 'streaming/*.cpp' 'filter/*.cpp' 'module/*.cpp' \
         | grep -v '_posix\.cpp$')
echo "windows compile: ${count} sources checked"
exit $failed
