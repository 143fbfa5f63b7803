#!/usr/bin/env bash
# The Windows stage: builds the module as a 64-bit and a 32-bit Windows DLL, each with the
# Windows test program (the mingw and mingw-x86 presets), and proves both in a real DirectShow
# implementation, Wine's, headless: the 64-bit one in a fresh 64-bit prefix, the 32-bit one in
# a fresh 32-bit prefix, each inside its build tree. For each it checks the DLL's exports,
# imports and version resource, registers it with regsvr32 from a folder whose name has
# Cyrillic and CJK letters, checks from inside Windows what registration left, lets the
# system's graph builder choose a source by the files' first bytes, drives the filter in the
# system's filter graph (an AAC file also into a sink that takes only the ADTS type, the
# pin's second), unregisters it and checks that its keys are gone. The two DLLs must
# then have delivered the same samples, byte for byte. A failure names the step that broke.
#
# Arguments pick the architectures (x64, x86); without any, both run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-windows-deps.sh build wine

started=$SECONDS
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x64 x86)
failed=()
boot_pids=()
report=()

# Per architecture: the preset, its build tree, the Wine loader and prefix kind, the objdump.
# Installing wine32 makes /usr/bin/wine prefer the 32-bit loader, so every command names its
# loader itself.
preset_of() { case $1 in x64) echo mingw ;; x86) echo mingw-x86 ;; esac; }
build_of() { echo "build/$(preset_of "$1")"; }
loader_of() { case $1 in x64) echo /usr/lib/wine/wine64 ;; x86) echo /usr/lib/wine/wine ;; esac; }
winearch_of() { case $1 in x64) echo win64 ;; x86) echo win32 ;; esac; }
objdump_of() { case $1 in x64) echo x86_64-w64-mingw32-objdump ;; x86) echo i686-w64-mingw32-objdump ;; esac; }
for arch in "${arches[@]}"; do
  case $arch in
    x64 | x86) ;;
    *) echo "windows test: unknown architecture: $arch (x64, x86)" >&2; exit 2 ;;
  esac
  [ -x "$(loader_of "$arch")" ] || { echo "windows test: no Wine loader $(loader_of "$arch")" >&2; exit 1; }
done

# A step that everything after it needs: its failure ends the stage.
step() {
  local name=$1
  shift
  echo "=== windows: ${name}"
  if ! "$@"; then
    echo "windows test: FAILED at step: ${name}" >&2
    exit 1
  fi
}
# A step of checks: its failure is reported at the end, and the steps after it still run.
check() {
  local name=$1
  shift
  echo "=== windows: ${name}"
  "$@" || failed+=("$name")
}

# Wine headless and quiet; no sound drivers (nothing here plays sound), and no prompts for the
# .NET and HTML runtimes, which nothing here uses. Arguments with letters outside ASCII reach
# Windows programs through the Unix locale's character set, so that must be UTF-8.
export WINEDEBUG=-all
export DISPLAY=
export WINEDLLOVERRIDES="mscoree=;mshtml=;winealsa.drv=;winepulse.drv=;wineoss.drv="
export LC_ALL=C.UTF-8

prefix_of() { echo "$PWD/$(build_of "$1")/wine-prefix"; }
# Runs a command with the architecture's prefix.
in_prefix() {
  local arch=$1
  shift
  WINEPREFIX=$(prefix_of "$arch") WINEARCH=$(winearch_of "$arch") "$@"
}
# Runs a Windows program in the architecture's prefix with its own loader.
wine_run() {
  local arch=$1 limit=$2
  shift 2
  in_prefix "$arch" timeout "$limit" "$(loader_of "$arch")" "$@"
}

cleanup() {
  local pid arch
  for pid in "${boot_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" || true; fi
  done
  for arch in "${arches[@]}"; do
    if [ -d "$(prefix_of "$arch")" ]; then in_prefix "$arch" timeout 30 wineserver -k 2>/dev/null || true; fi
  done
}
trap cleanup EXIT

# A Windows path for Wine, whose drive Z: is the root of the file system.
win_path() {
  local path
  path=$(realpath "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# The prefixes are made while the DLLs build.
configure() { cmake --preset "$1" >/dev/null; }
for arch in "${arches[@]}"; do
  step "configure the $(preset_of "$arch") preset" configure "$(preset_of "$arch")"
done
boot() {
  local arch=$1 began=$SECONDS
  wine_run "$arch" 180 wineboot -i && in_prefix "$arch" timeout 60 wineserver -w &&
    echo "$((SECONDS - began))" >"$(build_of "$arch")/wineboot.seconds"
}
for arch in "${arches[@]}"; do
  rm -rf "$(prefix_of "$arch")"
  mkdir -p "$(build_of "$arch")"
  boot "$arch" >"$(build_of "$arch")/wineboot.log" 2>&1 &
  boot_pids+=($!)
done
build_started=$SECONDS
for arch in "${arches[@]}"; do
  step "build the $(preset_of "$arch") preset" \
    cmake --build --preset "$(preset_of "$arch")" -j "$(nproc 2>/dev/null || echo 2)"
done
report+=("build $((SECONDS - build_started)) s")
wait_for_prefix() {
  local pid=$1 log=$2 status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || cat "$log" >&2
  return "$status"
}
for i in "${!arches[@]}"; do
  arch=${arches[$i]}
  step "create the $(winearch_of "$arch") Wine prefix (wineboot -i, wineserver -w)" \
    wait_for_prefix "${boot_pids[$i]}" "$(build_of "$arch")/wineboot.log"
done
boot_pids=()
for arch in "${arches[@]}"; do
  report+=("$arch prefix booted in $(cat "$(build_of "$arch")/wineboot.seconds") s, beside the build")
done

# The DLL exports the four entry points, undecorated, and nothing else, and needs only system
# DLLs (the compiler's runtime is linked in statically).
wanted_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer"
system_dlls='kernel32|advapi32|ole32|oleaut32|user32|winmm|msvcrt'
check_dll() {
  local objdump=$1 dll=$2 dump exports imports foreign
  dump=$("$objdump" -p "$dll")
  # The names follow the "[Ordinal/Name Pointer] Table" line, one "[ n] name" line each.
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                 on && /^\t\[/ {print $NF; next}
                 {on = 0}' <<<"$dump" | sort | xargs)
  if [ "$exports" != "$wanted_exports" ]; then
    echo "exports: ${exports:-none}; expected: ${wanted_exports}" >&2
    return 1
  fi
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | xargs)
  foreign=$(tr ' ' '\n' <<<"$imports" | grep -v -x -E "(${system_dlls})\.dll" | xargs || true)
  if [ -n "$foreign" ]; then
    echo "needs DLLs that are not part of Windows: ${foreign}" >&2
    return 1
  fi
  echo "exports: ${exports}; imports: ${imports}"
}

# Every check of one architecture, from registration to unregistration.
run_checks() {
  local arch=$1 build exe dir dll files wdll wexe transcript samples content
  build=$(build_of "$arch")
  exe=$build/tests/windows/norvane_windows_test.exe
  step "$arch: the DLL exports the four entry points and needs only system DLLs" \
    check_dll "$(objdump_of "$arch")" "$build/module/norvane_reader.dll"

  # Registered from a folder whose name the ANSI code page cannot spell.
  dir="$build/installed/Фильтр 音声"
  rm -rf "$build/installed"
  mkdir -p "$dir"
  cp "$build/module/norvane_reader.dll" "$dir/"
  dll=$dir/norvane_reader.dll
  # The files whose names say nothing (.bin) or something wrong (an MP3 file named .aac).
  files=$build/by-content
  rm -rf "$files"
  mkdir -p "$files"
  cp samples/speech.amr "$files/speech.bin"
  cp samples/stereo.aac "$files/stereo.bin"
  cp tests/data/amrwb_23850_dtx.awb "$files/wideband.bin"
  cp tests/data/mp3_48000_mono.mp3 "$files/tone.bin"
  cp tests/data/mp3_48000_mono.mp3 "$files/tone.aac"

  wdll=$(win_path "$dll")
  wexe=$(win_path "$exe")
  transcript=$build/deliveries.txt
  rm -f "$transcript"
  samples=("$(win_path samples/speech.amr)" "$(win_path samples/stereo.aac)"
           "$(win_path tests/data/amrwb_23850_dtx.awb)")
  content=("$(win_path "$files/speech.bin")" "$(win_path "$files/stereo.bin")"
           "$(win_path "$files/wideband.bin")" "$(win_path "$files/tone.bin")"
           "$(win_path "$files/tone.aac")")

  step "$arch: keep the Wine server running (wineserver -p)" in_prefix "$arch" timeout 30 wineserver -p
  step "$arch: register the DLL (regsvr32)" wine_run "$arch" 60 regsvr32 "$wdll"
  check "$arch: check the registration and the version resource from inside Windows" \
    wine_run "$arch" 60 "$wexe" registered "$wdll"
  check "$arch: the graph builder picks a source filter by the files' first bytes" \
    wine_run "$arch" 60 "$wexe" by-content "${content[@]}"
  check "$arch: drive the filter in the system's filter graph" \
    wine_run "$arch" 120 "$wexe" graph "$wdll" "${samples[@]}" "$(win_path "$build")\\deliveries.txt"
  check "$arch: seek while the renderer is in its end of stream" \
    wine_run "$arch" 60 "$wexe" seek-during-end-of-stream "$wdll" "${samples[@]}" \
    "$(win_path "$build")\\deliveries.txt"
  check "$arch: ask the filter for a file's tags through IAMMediaContent" \
    wine_run "$arch" 60 "$wexe" media-content "$(win_path tests/data/aac_id3v24_ffmpeg.aac)" \
    "Tone for two"
  step "$arch: unregister the DLL (regsvr32 /u)" wine_run "$arch" 60 regsvr32 /u "$wdll"
  check "$arch: check the unregistration from inside Windows" \
    wine_run "$arch" 60 "$wexe" unregistered
  step "$arch: stop the Wine server (wineserver -k)" in_prefix "$arch" timeout 30 wineserver -k
}

for arch in "${arches[@]}"; do
  arch_started=$SECONDS
  run_checks "$arch"
  report+=("$arch checks $((SECONDS - arch_started)) s")
done

# What the two builds delivered, side by side: every segment, flush and end of stream, and
# every sample with its times, flags and bytes, for the bundled samples and every seek.
same_deliveries() {
  local a=$1 b=$2 samples
  samples=$(grep -c '^sample ' "$a" || true)
  if [ "$samples" -eq 0 ]; then
    echo "$a holds no samples" >&2
    return 1
  fi
  if ! cmp "$a" "$b"; then
    diff "$a" "$b" | head -5 | cut -c1-200 >&2
    return 1
  fi
  echo "both delivered the same ${samples} samples"
}
if [ ${#arches[@]} -eq 2 ]; then
  check "x64 and x86 delivered the same samples, byte for byte" \
    same_deliveries "$(build_of x64)/deliveries.txt" "$(build_of x86)/deliveries.txt"
fi
trap - EXIT

printf 'windows test: %s\n' "${report[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'windows test: FAILED at step: %s\n' "${failed[@]}" >&2
  echo "windows test: the Wine prefixes are kept for a look under build/mingw*/wine-prefix" >&2
  echo "windows test: took $((SECONDS - started)) s" >&2
  exit 1
fi
for arch in "${arches[@]}"; do rm -rf "$(prefix_of "$arch")"; done
echo "windows test: passed in $((SECONDS - started)) s"
