#!/usr/bin/env bash
# The Debian package, as a user gets it: built by CPack from the build, its contents and control
# fields checked, then installed with dpkg into a scratch root, run from there, upgraded, removed and
# purged; and lintian, Debian's package checker, finds no error and no warning in either package.
# Two packages: hacqquelmar (module, simulated SDK, tool, documentation) and, where the build has the
# GenICam SDK, hacqquelmar-genicam (that SDK alone, the one that needs Aravis and GLib).
# Usage: deb_test.sh build|contents|install|lintian BUILD_DIR WORK_DIR
#   Environment (from CMake): QM_VERSION, QM_TOOLDIR, QM_INTERFACEDIR, QM_HOSTDIR, QM_SDKDIR,
#   QM_DOCDIR (the installation folders, relative to /usr), QM_SDK_FOLDERS (space-separated),
#   QM_SOURCE_DIR.
set -uo pipefail
# dpkg and ldconfig live in the administrator's folders, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
step=$1
build=$(cd "$2" && pwd)
work=$(realpath -ms "$3")
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
finish() { [ $failures -eq 0 ]; exit $?; }

arch=$(dpkg --print-architecture)
deb_of() {  # deb_of PACKAGE: its file, made by the build step
  local f="$work/out/${1}_${QM_VERSION}_$arch.deb"
  [ -f "$f" ] || { echo "no $f (run the build step)" >&2; exit 1; }
  printf '%s' "$f"
}
deb() { deb_of hacqquelmar; }
has_genicam() { [[ " $QM_SDK_FOLDERS " == *" genicam "* ]]; }
source "$(dirname "${BASH_SOURCE[0]}")/doc_links.sh"

# The ELF files of a tree, one a line.
elf_files() { find "$1" -type f -print0 | xargs -0 -r file -N -F '|' | sed -n 's/^\(.*\)| ELF .*/\1/p' | sort; }
# readelf -d's run path entries of a file, one a line.
run_paths() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p' | tr ':' '\n' | sed '/^$/d'; }
# The package names of the Depends field, one a line.
depends_names() { dpkg-deb -f "$1" Depends | sed 's/([^)]*)//g; s/|/,/g' | tr ',' '\n' | tr -d ' ' | sed '/^$/d'; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

case "$step" in
build)
  rm -rf "$work"
  mkdir -p "$work/out"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1
  status=$?
  check "cpack builds the package" test $status -eq 0
  [ $status -eq 0 ] || cat "$work/cpack.log"
  check "it is the package named by name, version and architecture" \
    test -f "$work/out/hacqquelmar_${QM_VERSION}_$arch.deb"
  if has_genicam; then
    check "the GenICam SDK is a package of its own" test -f "$work/out/hacqquelmar-genicam_${QM_VERSION}_$arch.deb"
  fi
  check "nothing else is made ($(ls "$work/out"))" \
    test "$(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq "$(has_genicam && echo 2 || echo 1)"
  finish
  ;;

contents)
  pkg=$(deb)
  list=$(dpkg-deb -c "$pkg")
  check "dpkg-deb lists the package" test -n "$list"
  files=$(awk '$1 !~ /^d/ {print $6}' <<<"$list" | sed 's#^\./#/#' | sort)
  owners=$(awk '{print $2}' <<<"$list" | sort -u)
  check "every entry belongs to root" test "$owners" = "root/root"

  u=/usr
  expected=("$u/$QM_TOOLDIR/qmgrab" "$u/$QM_INTERFACEDIR/hAcqQuelmar.so" "$u/$QM_HOSTDIR/libhalcon.so"
            /etc/quelmar/registry.reg "$u/$QM_DOCDIR/README.md" "$u/$QM_DOCDIR/tools/README.md"
            "$u/$QM_DOCDIR/copyright" "$u/$QM_DOCDIR/changelog.gz"
            "$u/share/man/man1/qmgrab.1.gz" "$u/$QM_SDKDIR/simcam/QMCAMSDK_X64.dll")
  for f in "${expected[@]}"; do check "the package holds $f" grep -qxF "$f" <<<"$files"; done
  # Nothing but these files and documentation; the module alone in its folder, the host stand-in
  # never beside it.
  unexpected=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<<"$files" | grep -v "^$u/$QM_DOCDIR/")
  check "the package holds nothing else (${unexpected//$'\n'/ })" test -z "$unexpected"
  check "the interface folder holds the module alone" \
    test "$(grep "^$u/$QM_INTERFACEDIR/" <<<"$files")" = "$u/$QM_INTERFACEDIR/hAcqQuelmar.so"
  check "no path names the build" bash -c '! grep -q -e "/build/" -e "CMakeFiles" <<<"$1"' _ "$files"

  tree="$work/extracted"
  rm -rf "$tree"
  dpkg-deb -R "$pkg" "$tree"
  check "no file holds the build folder's name ($build)" bash -c '! grep -rlF -- "$1" "$2"' _ "$build" "$tree"
  check "no file holds the source folder's name ($QM_SOURCE_DIR)" \
    bash -c '! grep -rlF -- "$1" "$2"' _ "$QM_SOURCE_DIR" "$tree"

  elves=$(elf_files "$tree")
  check "the tool, the module, the host stand-in and the simulated SDK are the ELF files" \
    test "$(wc -l <<<"$elves")" -eq 4
  dead=$(dead_links "$tree$u/$QM_DOCDIR")
  check "every link of the installed documentation leads to a file of the package (${dead//$'\n'/, })" test -z "$dead"
  check "the copyright file is machine-readable" \
    grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$tree$u/$QM_DOCDIR/copyright"
  check "the copyright file names the licence of the sources" grep -qxF 'License: Expat' "$tree$u/$QM_DOCDIR/copyright"
  check "the changelog names this version" \
    bash -c 'gzip -dc "$1" | head -n 1 | grep -qF "hacqquelmar ($2)"' _ "$tree$u/$QM_DOCDIR/changelog.gz" "$QM_VERSION"
  check "the manual page describes qmgrab's subcommands" \
    bash -c 'gzip -dc "$1" | grep -q "grab"' _ "$tree$u/share/man/man1/qmgrab.1.gz"
  while IFS= read -r f; do
    name=${f#"$tree"}
    bad=$(run_paths "$f" | grep -v '^\$ORIGIN\(/\|$\)')
    check "$name: every run path entry is relative to its folder (\$ORIGIN)" test -z "$bad"
  done <<<"$elves"
  for f in "$u/$QM_INTERFACEDIR/hAcqQuelmar.so" "$u/$QM_HOSTDIR/libhalcon.so"; do
    check "$f has no run path" test -z "$(run_paths "$tree$f")"
  done
  check "the simulated SDK has no run path" test -z "$(run_paths "$tree$u/$QM_SDKDIR/simcam/QMCAMSDK_X64.dll")"
  check "the module names the host library libhalcon.so" grep -qxF libhalcon.so <(needed "$tree$u/$QM_INTERFACEDIR/hAcqQuelmar.so")
  tool="$tree$u/$QM_TOOLDIR/qmgrab"
  tool_path=$(run_paths "$tool" | head -n 1)
  check "the tool's run path leads to the host stand-in in the package" \
    test -f "$(dirname "$tool")${tool_path#\$ORIGIN}/libhalcon.so"

  depends=$(dpkg-deb -f "$pkg" Depends)
  check "Depends is present ($depends)" test -n "$depends"
  # Every library the files need from the system comes from a package that Depends names.
  declare -A owner_of
  while IFS= read -r f; do
    while IFS= read -r lib; do
      [ "$lib" = libhalcon.so ] && continue
      [ -n "${owner_of[$lib]+x}" ] && continue
      path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')
      owner=""
      for p in "$path" "$(realpath -m "$path")" "/usr$path"; do
        owner=$(dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
      done
      owner_of[$lib]=$owner
      check "Depends names $owner, which provides $lib" grep -qxF "${owner:-?}" <(depends_names "$pkg")
    done < <(needed "$f")
  done <<<"$elves"
  check "the version is $QM_VERSION" test "$(dpkg-deb -f "$pkg" Version)" = "$QM_VERSION"
  check "Depends names neither Aravis nor GLib ($depends)" bash -c '! grep -qiE "aravis|glib" <<<"$1"' _ "$depends"
  check "the synopsis and the first line of the description differ" \
    test "$(dpkg-deb -f "$pkg" Description | sed -n 1p)" != "$(dpkg-deb -f "$pkg" Description | sed -n '2s/^ //p')"

  if has_genicam; then
    gpkg=$(deb_of hacqquelmar-genicam)
    gfiles=$(dpkg-deb -c "$gpkg" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#' | sort)
    gdoc="$u/share/doc/hacqquelmar-genicam"
    check "the GenICam package holds its SDK, copyright file and changelog (${gfiles//$'\n'/ })" test "$gfiles" = \
      "$(printf '%s\n' "$gdoc/changelog.gz" "$gdoc/copyright" "$u/$QM_SDKDIR/genicam/QMCAMSDK_X64.dll" | sort)"
    gdepends=$(dpkg-deb -f "$gpkg" Depends)
    check "the GenICam package depends on Aravis ($gdepends)" grep -q "libaravis" <<<"$gdepends"
    check "the GenICam package depends on this version of the interface's" \
      grep -qF "hacqquelmar (= $QM_VERSION)" <<<"$gdepends"
    gtree="$work/extracted-genicam"
    rm -rf "$gtree" && dpkg-deb -R "$gpkg" "$gtree"
    check "the GenICam SDK has no run path" test -z "$(run_paths "$gtree$u/$QM_SDKDIR/genicam/QMCAMSDK_X64.dll")"
  fi

  check "the registry file is a configuration file" grep -qxF /etc/quelmar/registry.reg "$tree/DEBIAN/conffiles"
  sdk="$u/$QM_SDKDIR/simcam"
  check "the registry file names the installed simulated SDK ($sdk)" \
    grep -qxF "\"SdkPath\"=\"$sdk\"" "$tree/etc/quelmar/registry.reg"
  check "that folder holds the simulated SDK" test -f "$tree$sdk/QMCAMSDK_X64.dll"
  check "the registry file names the company" grep -qxF '"Company"="Quelmar"' "$tree/etc/quelmar/registry.reg"
  finish
  ;;

install)
  pkg=$(deb)
  root="$work/root"
  rm -rf "$root" "$work/run"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$work/run"
  # The scratch root knows the packages Depends names, as this machine has them installed, so dpkg
  # checks the dependencies against their versions.
  for p in $(depends_names "$pkg"); do
    dpkg-query -s "$p" >>"$root/var/lib/dpkg/status" && echo >>"$root/var/lib/dpkg/status"
    list="$p"
    [ "$(dpkg-query -W -f='${Multi-Arch}' "$p")" = same ] && list="$p:$(dpkg-query -W -f='${Architecture}' "$p")"
    touch "$root/var/lib/dpkg/info/$list.list"
  done
  dpkg_() { dpkg --force-not-root --root="$root" "$@" </dev/null >>"$work/dpkg.log" 2>&1; }
  # The installation, apart from dpkg's own records: paths and file checksums.
  snapshot() { (cd "$root" && find . -path ./var -prune -o -print | sort && find . -path ./var -prune -o -type f -print0 | sort -z | xargs -0 -r md5sum); }

  dpkg_ -i "$pkg"
  check "dpkg installs the package into the scratch root, its dependencies met" test $? -eq 0
  installed=$(snapshot)
  u="$root/usr"
  registry="$work/run/registry.reg"
  sed "s#^\"SdkPath\"=\"/usr/#\"SdkPath\"=\"$u/#" "$root/etc/quelmar/registry.reg" >"$registry"
  check "the installed registry file, moved to the scratch root, names the installed SDK" \
    grep -qxF "\"SdkPath\"=\"$u/$QM_SDKDIR/simcam\"" "$registry"

  # The tool as installed: no variable naming the module or a library folder, started from an empty
  # folder, the registry file naming the installed SDK; the loader reports what it opens.
  tool() {
    (cd "$work/run/cwd" && env -i PATH=/usr/bin:/bin ${QM_SIM_RUNTIME_DIR:+QM_SIM_RUNTIME_DIR="$QM_SIM_RUNTIME_DIR"} HOME="$work/run" QM_REGISTRY_FILE="$registry" \
       LD_DEBUG=files LD_DEBUG_OUTPUT="$work/run/ld" "$u/$QM_TOOLDIR/qmgrab" "$@")
  }
  mkdir -p "$work/run/cwd"
  out=$(tool --version 2>&1)
  check "qmgrab --version gives the package's version ($out)" test "$out" = "qmgrab $QM_VERSION"
  out=$(tool list 2>&1)
  status=$?
  check "qmgrab list runs from the installation" test $status -eq 0
  check "it lists the three simulated cameras" test "$(head -n 1 <<<"$out")" = "Cameras available:3"
  [ $status -eq 0 ] || echo "$out"
  out=$(tool grab --device Desk5 --count 3 --out "$work/run/frames" 2>&1)
  status=$?
  check "qmgrab grab runs from the installation" test $status -eq 0
  [ $status -eq 0 ] || echo "$out"
  check "the grab saved three PNG files" test "$(find "$work/run/frames" -name '*.png' | wc -l)" -eq 3
  # Every object the loader initialised, its path made plain.
  opened=$(sed -n 's/.*calling init: //p' "$work/run"/ld.* | xargs -r realpath -ms | sort -u)
  check "the loader opened the installed module" grep -qxF "$u/$QM_INTERFACEDIR/hAcqQuelmar.so" <<<"$opened"
  check "the loader opened the installed host stand-in" grep -qxF "$u/$QM_HOSTDIR/libhalcon.so" <<<"$opened"
  check "the loader opened the installed simulated SDK" grep -qxF "$u/$QM_SDKDIR/simcam/QMCAMSDK_X64.dll" <<<"$opened"
  outside=$(grep -vF "$root/" <<<"$opened")
  check "outside the installation, the loader opened nothing of the build or the source" \
    bash -c '! grep -q -e "$1" -e "$2" <<<"$3"' _ "$build" "$QM_SOURCE_DIR" "$outside"
  out=$(cd "$work/run/cwd" && env -i PATH=/usr/bin:/bin ${QM_SIM_RUNTIME_DIR:+QM_SIM_RUNTIME_DIR="$QM_SIM_RUNTIME_DIR"} QM_REGISTRY_FILE="$registry" QM_HOST_INTERFACE_DIR="$work/nowhere" \
          "$u/$QM_TOOLDIR/qmgrab" list 2>&1)
  check "a folder named by QM_HOST_INTERFACE_DIR comes before the installed one" \
    grep -qF "cannot load the interface hAcqQuelmar.so from $work/nowhere" <<<"$out"
  check "running the tool changed nothing in the installation" test "$(snapshot)" = "$installed"

  # An upgrade keeps the administrator's registry file.
  echo '; changed by the administrator' >>"$root/etc/quelmar/registry.reg"
  newer="$work/newer"
  rm -rf "$newer" && mkdir -p "$newer" && dpkg-deb -R "$pkg" "$newer/tree"
  sed -i "s/^Version: .*/Version: ${QM_VERSION}+1/" "$newer/tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$newer/tree" "$newer/newer.deb" >/dev/null
  dpkg_ -i "$newer/newer.deb"
  check "the newer package installs over the first" test $? -eq 0
  check "dpkg records the newer version" \
    test "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' hacqquelmar)" = "${QM_VERSION}+1"
  check "the upgrade kept the changed registry file" grep -qxF '; changed by the administrator' "$root/etc/quelmar/registry.reg"

  dpkg_ --remove hacqquelmar
  check "dpkg removes the package" test $? -eq 0
  left=$(cd "$root" && find . -path ./var -prune -o -type f -print)
  check "removing it leaves only the registry file, a configuration file (${left//$'\n'/ })" \
    test "$left" = "./etc/quelmar/registry.reg"
  dpkg_ --purge hacqquelmar
  check "dpkg purges the package" test $? -eq 0
  left=$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print)
  check "purging it leaves nothing behind (${left//$'\n'/ })" test -z "$left"
  check "dpkg no longer knows the package" \
    bash -c '! dpkg-query --admindir="$1" -W hacqquelmar >/dev/null 2>&1' _ "$root/var/lib/dpkg"
  [ $failures -eq 0 ] || cat "$work/dpkg.log"
  finish
  ;;

lintian)
  # Errors and warnings fail; the remaining informational tags are listed.
  pkgs=("$(deb)")
  has_genicam && pkgs+=("$(deb_of hacqquelmar-genicam)")
  for p in "${pkgs[@]}"; do
    report=$(lintian --fail-on error,warning --display-info "$p" 2>&1)
    status=$?
    tags=$(grep -E '^[EWIXP]: ' <<<"$report")
    bad=$(grep -E '^[EW]: ' <<<"$tags")
    [ $status -eq 2 ] && echo "$report"
    check "lintian accepts $(basename "$p") (exit status $status)" test $status -eq 0
    check "lintian finds no error and no warning in $(basename "$p")${bad:+:$'\n'$bad}" test -z "$bad"
    infos=$(grep -E '^I: ' <<<"$tags")
    [ -n "$infos" ] && printf 'lintian infos of %s:\n%s\n' "$(basename "$p")" "$infos"
  done
  finish
  ;;

*)
  echo "usage: $0 build|contents|install|lintian BUILD_DIR WORK_DIR" >&2
  exit 2
  ;;
esac
