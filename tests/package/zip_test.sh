#!/usr/bin/env bash
# The Windows archive, as a user gets it: built by CPack from the Windows build, its contents and
# imports checked, then unpacked into a fresh Wine prefix's drive as its guide says, a .reg file of
# each language imported with regedit, the tool run from the unpacked folder, and the installation
# removed again.
# Usage: zip_test.sh build|contents|wine BUILD_DIR WORK_DIR
#   Environment (from CMake): QM_VERSION, QM_SOURCE_DIR, OBJDUMP, QM_TOOLDIR, QM_INTERFACEDIR,
#   QM_HOSTDIR, QM_SDKDIR, QM_DOCDIR, QM_REGISTRYDIR (folders in the archive), QM_SDK_FOLDERS
#   (space-separated), QM_WINDOWS_INSTALL_DIR (the folder the .reg files assume).
set -uo pipefail
step=$1
build=$(cd "$2" && pwd)
work=$(realpath -ms "$3")
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
finish() { [ $failures -eq 0 ]; exit $?; }

archive() {  # the one archive built by the build step
  local files=("$work"/out/*.zip)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || { echo "no single .zip in $work/out (run the build step)" >&2; exit 1; }
  printf '%s' "${files[0]}"
}
top=${QM_TOOLDIR%%/*}   # the archive's one folder
languages=(english:English chinese-simplified:Chinese chinese-traditional:TradChinese)
# The first line `qmgrab list` prints in each language: "Cameras available:3" as the interface words it.
declare -A first_line=(
  [English]="Cameras available:3"
  [Chinese]=$'\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE7\x9B\xB8\xE6\x9C\xBA\xE4\xB8\xAA\xE6\x95\xB0:3'
  [TradChinese]=$'\xE5\x8F\xAF\xE7\x94\xA8\xE7\x9A\x84\xE7\x9B\xB8\xE6\xA9\x9F\xE5\x80\x8B\xE6\x95\xB8:3')
# The libraries of Windows itself that the programs may import; anything else must be in the archive.
windows_dlls="advapi32.dll kernel32.dll msvcrt.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll
  ws2_32.dll mswsock.dll iphlpapi.dll crypt32.dll bcrypt.dll secur32.dll shlwapi.dll rpcrt4.dll winmm.dll
  version.dll comdlg32.dll ntdll.dll"
lower() { tr '[:upper:]' '[:lower:]'; }
# A folder or file of the archive as a Windows path below its folder: hAcqQuelmar/sdk/x -> sdk\x.
below() { local p=${1#"$top"/}; printf '%s' "${p//\//\\}"; }

source "$(dirname "${BASH_SOURCE[0]}")/doc_links.sh"

case "$step" in
build)
  rm -rf "$work"
  mkdir -p "$work/out"
  cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1
  status=$?
  check "cpack builds the archive" test $status -eq 0
  [ $status -eq 0 ] || cat "$work/cpack.log"
  check "it is the archive named by version and platform" test -f "$work/out/hAcqQuelmar-$QM_VERSION-win64.zip"
  finish
  ;;

contents)
  zip=$(archive)
  files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
  check "unzip lists the archive" test -n "$files"
  check "everything is in the one folder $top" bash -c '! grep -v "^$1/" <<<"$2"' _ "$top" "$files"
  expected=("$QM_TOOLDIR/qmgrab.exe" "$QM_HOSTDIR/halcon.dll" "$QM_INTERFACEDIR/hAcqQuelmar.dll"
            "$top/README-Windows.txt" "$QM_DOCDIR/README.md" "$QM_DOCDIR/tools/README.md")
  for folder in $QM_SDK_FOLDERS; do expected+=("$QM_SDKDIR/$folder/QMCAMSDK_X64.dll"); done
  for l in "${languages[@]}"; do expected+=("$QM_REGISTRYDIR/quelmar-${l%%:*}.reg"); done
  for f in "${expected[@]}"; do check "the archive holds $f" grep -qxF "$f" <<<"$files"; done
  unexpected=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$files" | grep -v "^$QM_DOCDIR/")
  check "the archive holds nothing else (${unexpected//$'\n'/ })" test -z "$unexpected"
  check "the interface folder holds the module alone" \
    test "$(grep "^$QM_INTERFACEDIR/" <<<"$files")" = "$QM_INTERFACEDIR/hAcqQuelmar.dll"

  tree="$work/extracted"
  rm -rf "$tree" && mkdir -p "$tree" && unzip -q "$zip" -d "$tree"
  dead=$(dead_links "$tree/$QM_DOCDIR")
  check "every link of the documentation leads to a file of the archive (${dead//$'\n'/, })" test -z "$dead"
  check "the archive carries the licence and the copyright of what its files contain" \
    grep -qF 'GCC-exception-3.1' "$tree/$QM_DOCDIR/copyright"
  check "the licence is MIT" grep -qxF 'MIT License' "$tree/$QM_DOCDIR/LICENSE"
  kinds=$(cd "$tree" && find . -type f -print0 | xargs -0 file -N -F '|')
  check "no Linux file: no ELF file in the archive" bash -c '! grep -q "| *ELF" <<<"$1"' _ "$kinds"
  binaries=$(grep -iE '\.(exe|dll)\|' <<<"$kinds" | cut -d'|' -f1)
  while IFS= read -r f; do
    check "$f is a Windows x64 program or DLL" grep -qE "^$f\| PE32\+ executable .*x86-64" <<<"$kinds"
  done <<<"$binaries"
  check "no file holds the build folder's name ($build)" bash -c '! grep -rlF -- "$1" "$2"' _ "$build" "$tree"
  check "no file holds the source folder's name ($QM_SOURCE_DIR)" \
    bash -c '! grep -rlF -- "$1" "$2"' _ "$QM_SOURCE_DIR" "$tree"

  # Every DLL a program or DLL imports is Windows' own, or in the importer's folder in the archive;
  # the module alone imports the host library, which the host process brings.
  while IFS= read -r f; do
    dir=$(dirname "$tree/$f")
    while IFS= read -r dll; do
      name=$(lower <<<"$dll")
      if [[ " $windows_dlls " == *[[:space:]]"$name"[[:space:]]* ]]; then continue; fi
      if [ "$f" = "./$QM_INTERFACEDIR/hAcqQuelmar.dll" ] && [ "$name" = halcon.dll ]; then continue; fi
      beside=$(find "$dir" -maxdepth 1 -iname "$dll" | head -n 1)
      check "$f imports $dll, which is beside it in the archive" test -n "$beside"
    done < <("$OBJDUMP" -p "$tree/$f" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
  done <<<"$binaries"
  check "the module imports the host library halcon.dll" \
    bash -c '"$1" -p "$2" | grep -qx "[[:space:]]*DLL Name: halcon.dll"' _ "$OBJDUMP" "$tree/$QM_INTERFACEDIR/hAcqQuelmar.dll"

  sdk_path=$(sed 's/\\/\\\\/g' <<<"$QM_WINDOWS_INSTALL_DIR\\$(below "$QM_SDKDIR")\\simcam")
  for l in "${languages[@]}"; do
    reg="$tree/$QM_REGISTRYDIR/quelmar-${l%%:*}.reg"
    language=${l#*:}
    check "${reg##*/}: the registry editor's header, lines ending CRLF" \
      test "$(head -n 1 "$reg")" = $'Windows Registry Editor Version 5.00\r'
    check "${reg##*/}: every line ends CRLF" bash -c '! grep -qv $'"'"'\r$'"'"' "$1"' _ "$reg"
    check "${reg##*/} names the archive's simulated SDK in $QM_WINDOWS_INSTALL_DIR" \
      grep -qxF "\"SdkPath\"=\"$sdk_path\""$'\r' "$reg"
    check "${reg##*/} sets the language $language under both keys" \
      test "$(grep -cxF "\"Language\"=\"$language\""$'\r' "$reg")" -eq 2
  done
  # The guide names files of the archive by their paths: each one must be there.
  guide="$tree/$top/README-Windows.txt"
  named=$(grep -oE '\b(interface|sdk|tools|registry|doc)\\[A-Za-z0-9_.\\-]*[A-Za-z0-9_]' "$guide" | sort -u)
  check "the Windows guide names files of the archive" test -n "$named"
  while IFS= read -r p; do
    check "the file or folder $p the guide names is in the archive" test -e "$tree/$top/${p//\\//}"
  done <<<"$named"
  check "the Windows guide gives the version" grep -qF "hAcqQuelmar $QM_VERSION" "$guide"
  finish
  ;;

wine)
  zip=$(archive)
  prefix="$work/wineprefix"
  wine=/usr/lib/wine/wine64
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  unset DISPLAY WAYLAND_DISPLAY WINEPATH QM_HOST_INTERFACE_DIR QM_REGISTRY_FILE QMCAM_SIM_CONFIG
  rm -rf "$prefix" "$work/run"
  mkdir -p "$work/run"
  target=""
  server="$QM_SOURCE_DIR/cmake/wine-server.sh"
  stop() { sh "$server" stop; rm -rf "$prefix"; }
  trap stop EXIT
  sh "$server" start
  check "a fresh Wine prefix" test -d "$prefix/drive_c/windows/system32"
  # Wine programs run in the unpacked folder once there is one (in the prefix's drive before that).
  win() { (cd "${target:-$prefix/drive_c}" && "$wine" "$@" </dev/null); }
  drive() { (cd "$prefix/drive_c" && find . -path ./windows -prune -o -path ./users -prune -o -print | sort); }
  before=$(drive)

  # Unpacked where the guide says: the folder the .reg files name.
  unpack_to=$(win winepath -u "$QM_WINDOWS_INSTALL_DIR" | tr -d '\r')
  check "Wine maps $QM_WINDOWS_INSTALL_DIR into the prefix's drive" test -n "$unpack_to"
  mkdir -p "$(dirname "$unpack_to")" && unzip -q "$zip" -d "$(dirname "$unpack_to")"
  target=$unpack_to
  check "the archive unpacks as $QM_WINDOWS_INSTALL_DIR" test -f "$target/${QM_TOOLDIR#"$top"/}/qmgrab.exe"
  unpacked=$(cd "$target" && find . -type f -print0 | sort -z | xargs -0 md5sum)
  tool="$QM_WINDOWS_INSTALL_DIR\\$(below "$QM_TOOLDIR")\\qmgrab.exe"
  reg_dir="$QM_WINDOWS_INSTALL_DIR\\$(below "$QM_REGISTRYDIR")"
  key='HKLM\Software\Quelmar\Settings_X64'

  for l in "${languages[@]}"; do
    language=${l#*:}
    win regedit /s "$reg_dir\\quelmar-${l%%:*}.reg"
    check "regedit imports quelmar-${l%%:*}.reg" test $? -eq 0
    query=$(win reg query "$key" /v Language | tr -d '\r')
    check "the registry now holds the language $language" grep -qE "Language +REG_SZ +$language$" <<<"$query"
    out=$(win "$tool" list 2>&1 | tr -d '\r')
    status=$?
    check "qmgrab.exe list runs from the unpacked folder ($language)" test $status -eq 0
    check "it lists the three simulated cameras in $language" test "$(head -n 1 <<<"$out")" = "${first_line[$language]}"
    [ "$(head -n 1 <<<"$out")" = "${first_line[$language]}" ] || echo "$out"
  done
  sdk_path=$(win reg query "$key" /v SdkPath | tr -d '\r' | sed -n 's/.*SdkPath *REG_SZ *//p')
  check "SdkPath names the unpacked simulated SDK ($sdk_path)" \
    test "$sdk_path" = "$QM_WINDOWS_INSTALL_DIR\\$(below "$QM_SDKDIR")\\simcam"

  out=$(win "$tool" --version 2>&1 | tr -d '\r')
  check "qmgrab.exe --version gives the archive's version ($out)" test "$out" = "qmgrab $QM_VERSION"
  frames="Z:${work//\//\\}\\run\\frames"
  out=$(WINEDEBUG=+loaddll win "$tool" grab --device Desk5 --count 3 --out "$frames" 2>&1 | tr -d '\r')
  status=$?
  check "qmgrab.exe grab runs from the unpacked folder" test $status -eq 0
  [ $status -eq 0 ] || echo "$out"
  check "the grab saved three PNG files" test "$(find "$work/run/frames" -name '*.png' | wc -l)" -eq 3
  # Wine's loader reports every DLL it loads; the ones not built into Wine come from the archive.
  native=$(sed -n 's/.*Loaded L"\([^"]*\)".*: native.*/\1/p' <<<"$out" | sed 's/\\\\/\\/g' | sort -u)
  for f in "$(below "$QM_TOOLDIR")\\qmgrab.exe" "$(below "$QM_HOSTDIR")\\halcon.dll" \
           "$(below "$QM_INTERFACEDIR")\\hAcqQuelmar.dll" "$(below "$QM_SDKDIR")\\simcam\\QMCAMSDK_X64.dll"; do
    check "Wine loaded $f from the unpacked folder" grep -qixF "$QM_WINDOWS_INSTALL_DIR\\$f" <<<"$native"
  done
  others=$(grep -viF "$QM_WINDOWS_INSTALL_DIR\\" <<<"$native")
  check "every other DLL loaded is Wine's own (${others//$'\n'/ })" test -z "$others"
  check "running the tool changed nothing in the unpacked folder" \
    test "$(cd "$target" && find . -type f -print0 | sort -z | xargs -0 md5sum)" = "$unpacked"

  # Removed as the guide says: the registry keys, then the folder.
  target=""
  win reg delete 'HKLM\Software\Quelmar' /f >/dev/null
  win reg delete 'HKLM\Software\Duduzoza Rireze' /f >/dev/null
  rm -rf "$unpack_to"
  rmdir "$(dirname "$unpack_to")" 2>/dev/null
  for k in 'HKLM\Software\Quelmar' 'HKLM\Software\Duduzoza Rireze'; do
    check "the registry key $k is gone" bash -c '! "$1" reg query "$2" >/dev/null 2>&1 </dev/null' _ "$wine" "$k"
  done
  after=$(drive)
  check "removing the installation leaves nothing behind on the drive" test "$after" = "$before"
  [ "$after" = "$before" ] || diff <(echo "$before") <(echo "$after")
  finish
  ;;

*)
  echo "usage: $0 build|contents|wine BUILD_DIR WORK_DIR" >&2
  exit 2
  ;;
esac
