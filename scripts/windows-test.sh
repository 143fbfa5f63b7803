#!/usr/bin/env bash
# The Windows stage: builds the module as a Windows DLL with the Windows test program (the
# mingw preset), then proves them in a real DirectShow implementation, Wine's, headless and in
# a fresh prefix inside the build tree: registers the DLL with regsvr32, checks from inside
# Windows what registration left, drives the filter in the system's filter graph, unregisters
# it and checks that its keys are gone. A failure names the step that broke.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
build=build/mingw
prefix=$PWD/$build/wine-prefix
boot_pid=
failed=()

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

# What the stage needs and the machine lacks.
packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64)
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

# Wine headless, quiet, in its own prefix; no sound drivers (nothing here plays sound), and
# no prompts for the .NET and HTML runtimes, which nothing here uses.
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export DISPLAY=
export WINEDLLOVERRIDES="mscoree=;mshtml=;winealsa.drv=;winepulse.drv=;wineoss.drv="

cleanup() {
  if [ -n "$boot_pid" ] && kill -0 "$boot_pid" 2>/dev/null; then kill "$boot_pid" || true; fi
  if [ -d "$prefix" ]; then timeout 30 wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

# A Windows path for Wine, whose drive Z: is the root of the file system.
win_path() {
  local path
  path=$(realpath "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# The prefix is made while the build runs.
configure() { cmake --preset mingw >/dev/null; }
step "configure the mingw preset" configure
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
(timeout 120 wineboot -i && timeout 60 wineserver -w) >"$build/wineboot.log" 2>&1 &
boot_pid=$!
step "build the mingw preset" cmake --build --preset mingw -j "$(nproc 2>/dev/null || echo 2)"
wait_for_prefix() {
  local status=0
  wait "$boot_pid" || status=$?
  boot_pid=
  [ "$status" -eq 0 ] || cat "$build/wineboot.log" >&2
  return "$status"
}
step "create the Wine prefix (wineboot -i, wineserver -w)" wait_for_prefix
step "keep the Wine server running (wineserver -p)" timeout 30 wineserver -p

dll=$build/module/norvane_reader.dll
exe=$build/tests/windows/norvane_windows_test.exe

# The DLL exports the four entry points and nothing else, and needs only system DLLs (the
# compiler's runtime is linked in statically).
wanted_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer"
system_dlls='kernel32|advapi32|ole32|oleaut32|user32|winmm|msvcrt'
check_dll() {
  local dump exports imports foreign
  dump=$(x86_64-w64-mingw32-objdump -p "$dll")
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
step "the DLL exports the four entry points and needs only system DLLs" check_dll

wdll=$(win_path "$dll")
wexe=$(win_path "$exe")
samples=("$(win_path samples/speech.amr)" "$(win_path samples/stereo.aac)")
step "register the DLL (regsvr32)" timeout 60 wine regsvr32 "$wdll"
check "check the registration from inside Windows" timeout 60 wine "$wexe" registered "$wdll"
check "drive the filter in the system's filter graph" \
  timeout 120 wine "$wexe" graph "$wdll" "${samples[@]}"
check "seek while the renderer is in its end of stream" \
  timeout 60 wine "$wexe" seek-during-end-of-stream "$wdll" "${samples[@]}"
check "ask the filter for a file's tags through IAMMediaContent" \
  timeout 60 wine "$wexe" media-content "$(win_path tests/data/aac_id3v24_ffmpeg.aac)" "Tone for two"
step "unregister the DLL (regsvr32 /u)" timeout 60 wine regsvr32 /u "$wdll"
check "check the unregistration from inside Windows" timeout 60 wine "$wexe" unregistered
step "stop the Wine server (wineserver -k)" timeout 30 wineserver -k
trap - EXIT

if [ ${#failed[@]} -gt 0 ]; then
  printf 'windows test: FAILED at step: %s\n' "${failed[@]}" >&2
  echo "windows test: the Wine prefix is kept for a look: $prefix" >&2
  echo "windows test: took $((SECONDS - started)) s" >&2
  exit 1
fi
rm -rf "$prefix"
echo "windows test: passed in $((SECONDS - started)) s"
