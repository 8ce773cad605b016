#!/usr/bin/env bash
# The scripts a user runs answer --help with their usage and do nothing else: no build, no log file,
# nothing installed; an unknown option or preset is refused with a message.
# Usage: scripts_help_test.sh SOURCE_DIR
set -uo pipefail
src=$1
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

before=$(cd "$src" && ls -a)
for script in run-tests install-deps build-targets sim-env demo; do
  out=$("$src/scripts/$script" --help 2>&1)
  status=$?
  check "$script --help succeeds" test $status -eq 0
  check "$script --help gives its usage ($(head -n 1 <<<"$out"))" grep -q "Usage: scripts/$script" <<<"$out"
done
check "--help left no file in the source folder" test "$(cd "$src" && ls -a)" = "$before"

out=$("$src/scripts/run-tests" --frobnicate 2>&1)
check "run-tests refuses an unknown option" test $? -eq 2
check "the refusal names the option and gives the usage" \
  bash -c 'grep -q -- "--frobnicate" <<<"$1" && grep -q "Usage:" <<<"$1"' _ "$out"
out=$("$src/scripts/run-tests" no-such-preset 2>&1)
check "run-tests refuses a preset that does not exist" test $? -eq 2
check "the refusal lists the presets" grep -q "presets: linux linux-asan linux-tsan mingw linux-fuzz" <<<"$out"
out=$("$src/scripts/run-tests" --jobs 0 2>&1)
check "run-tests refuses a job count that is not a positive number" test $? -eq 2
check "no log file was left for any of them" test "$(cd "$src" && ls -a)" = "$before"

[ $failures -eq 0 ]
