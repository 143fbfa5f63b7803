#!/usr/bin/env bash
# The Quick start's first command: installs what is missing, builds the tool and the module in
# the release preset, registers the module in a registry file inside the build tree (nothing
# outside it changes), then loads and plays the bundled samples through the filter.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target norvane norvane_reader

tool=build/release/tools/norvane
registry="$PWD/build/release/demo-registry.json"
rm -f "$registry"

norvane() {
  printf '\n$ norvane %s\n' "$*"
  "$tool" --registry "$registry" "$@"
}

norvane register
norvane info samples/speech.amr
norvane info samples/stereo.aac
norvane render samples/speech.amr
norvane render samples/stereo.aac
