#!/usr/bin/env bash
# Checks scripts/sim-env against a build folder: its exports make `qmgrab list` find the module and
# the simulated SDK, its registry file names the build's bin/ (or cameras/genicam/ with --genicam), and a
# build without the tool or a bad option is refused with a message.
# Usage: sim_env_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

env_text=$("$src/scripts/sim-env" --build-dir "$build")
check "sim-env succeeds for a built folder" test $? -eq 0
list=$(unset QMCAM_SIM_CONFIG; eval "$env_text"; cd "$src" && qmgrab list 2>&1)
check "qmgrab list works after eval" grep -q '^Cameras available:3$' <<<"$list"
check "the built-in cameras are listed" grep -q '^Line3@ETH192168001021 ' <<<"$list"
check "the registry file names the build's bin folder as SdkPath" \
  grep -qxF "\"SdkPath\"=\"$(cd "$build/bin" && pwd)\"" "$build/sim-registry.reg"
check "the registry file names the company" grep -qxF '"Company"="Quelmar"' "$build/sim-registry.reg"

if [ -e "$build/genicam/QMCAMSDK_X64.dll" ]; then
  genicam_env=$("$src/scripts/sim-env" --genicam --build-dir "$build")
  check "--genicam names the GenICam SDK's folder as SdkPath in a registry file of its own" \
    grep -qxF "\"SdkPath\"=\"$(cd "$build/genicam" && pwd)\"" "$build/genicam-registry.reg"
  check "--genicam's environment names that file" grep -qF "$build/genicam-registry.reg" <<<"$genicam_env"
  check "the simulated SDK's registry file still names the simulated SDK" \
    grep -qxF "\"SdkPath\"=\"$(cd "$build/bin" && pwd)\"" "$build/sim-registry.reg"
  list=$(unset QMCAM_SIM_CONFIG; eval "$env_text"; cd "$src" && qmgrab list 2>&1)
  check "a shell set up for the simulated SDK still lists its cameras" grep -q '^Cameras available:3$' <<<"$list"
fi

empty=$(mktemp -d)
out=$("$src/scripts/sim-env" --build-dir "$empty" 2>&1)
status=$?
rm -rf "$empty"
check "a folder without a build is refused" test $status -eq 1
check "the refusal says what is missing" grep -q 'is missing; build first' <<<"$out"
out=$("$src/scripts/sim-env" no-such-preset 2>&1)
check "the hint for a preset not built names that preset" \
  grep -qF 'cmake --preset no-such-preset && cmake --build --preset no-such-preset' <<<"$out"
help=$("$src/scripts/sim-env" --help)
check "--help ends with its text (last line: $(tail -n 1 <<<"$help"))" test "$(tail -n 1 <<<"$help")" = "qmgrab.exe under Wine."
check "--help gives the usage" grep -q '^Usage: scripts/sim-env' <<<"$help"
out=$("$src/scripts/sim-env" --frobnicate 2>&1)
check "an unknown option is refused" test $? -eq 2
check "the refusal names the option" grep -q -- '--frobnicate' <<<"$out"

[ $failures -eq 0 ]
