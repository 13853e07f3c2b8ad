#!/usr/bin/env bash
# scripts/build-windows.sh, without building anything: a step stops at its
# first failed command and fails naming itself and its log (stand-in steps run
# through run_step); --test-if-built looks at the cache before it needs any
# tool, so without this recipe's cache it prints its one skip line and
# succeeds on a machine that has none of the build's tools.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/build-windows.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
bad() { echo "FAIL: $*" >&2; failed=1; }

# A machine with only the basic utilities: no cross compiler, cmake, apt-get
# or Qt tools on PATH.
mkdir -p "$tmp/bin"
for tool in cat cp cut date dirname find grep head id mkdir mv nproc realpath rm sed sort tail touch tr uname; do
  ln -s "$(command -v "$tool")" "$tmp/bin/$tool"
done

# Stand-ins shaped like the real steps: a command in the middle fails (as in
# build_openssl), in a helper whose last command succeeds (cross_cmake), in a
# loop whose last round succeeds (the unpack loop), inside a pipeline.
cat >"$tmp/steps.sh" <<'STEPS'
mid_command() { echo started; false; touch "$marker"; }
helper() { echo configure; false; echo install; }
in_helper() { helper; touch "$marker"; }
in_loop() { local f; for f in missing present; do cat "$stuff/$f"; done; touch "$marker"; }
in_pipeline() { echo started; false | cat; touch "$marker"; }
calls_fail() { echo started; fail "no source tree"; touch "$marker"; }
moves_away() { cd /; echo started; touch "$marker"; }
STEPS

# name | what the driver runs | expected outcome (ok, failed, refused)
cases=(
  "mid_command|run_step mid_command mid_command|failed"
  "in_helper|run_step in_helper in_helper|failed"
  "in_loop|run_step in_loop in_loop|failed"
  "in_pipeline|run_step in_pipeline in_pipeline|failed"
  "calls_fail|run_step calls_fail calls_fail|failed"
  "moves_away|run_step moves_away moves_away; [ \"\$PWD\" = \"\$stuff\" ]|ok"
  "inside_if|if run_step inside_if mid_command; then :; fi|refused"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name call expect <<<"$case"
  dir=$tmp/$name
  mkdir -p "$dir/logs" "$dir/stuff"
  echo here >"$dir/stuff/present"
  # A process of its own: a command tested by the caller would switch set -e
  # off inside it. (Without the build's tools it could never start a build.)
  status=0
  (cd "$dir/stuff" && PATH=$tmp/bin QUMA_WIN_CACHE=$dir/cache "$BASH" -c '
      build_windows=$1 steps=$2 logs=$3 marker=$4 stuff=$5
      set --
      source "$build_windows"
      source "$steps"
      '"$call"'
      echo after' driver "$script" "$tmp/steps.sh" "$dir/logs" "$dir/marker" "$dir/stuff") \
    >"$dir/out" 2>"$dir/err" || status=$?
  out=$(cat "$dir/out") err=$(cat "$dir/err")
  case $expect in
    ok)
      [ "$status" = 0 ] || bad "$name: exit $status, expected 0 ($err)"
      [ -f "$dir/marker" ] || bad "$name: the step did not run to its end"
      grep -qx started "$dir/logs/$name.log" || bad "$name: its output is not in its log"
      [ "$(tail -n 1 <<<"$out")" = after ] || bad "$name: the caller did not go on" ;;
    failed)
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      [ ! -e "$dir/marker" ] || bad "$name: the step went on after its failed command"
      grep -qF "step '$name' failed (whole log: $dir/logs/$name.log)" <<<"$err" ||
        bad "$name: the failure does not name the step and its log: $err"
      [ -s "$dir/logs/$name.log" ] || bad "$name: no log"
      grep -q after <<<"$out" && bad "$name: the caller went on after the failed step" ;;
    refused)
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      [ ! -e "$dir/marker" ] || bad "$name: the step went on after its failed command"
      grep -qF "step '$name' cannot stop at a failed command" <<<"$err" || bad "$name: not refused: $err" ;;
  esac
done

# --test-if-built on that machine.
recipe=$(sed -n 's/^recipe=\([0-9]*\)$/\1/p' "$script")
[ -n "$recipe" ] || bad "no recipe number in $script"
skip_line='build-windows.sh: Windows tests skipped: the Windows dependencies are not built in'
# name | cache folders (a trailing + marks one complete) | expected outcome (skip, error)
cases=(
  "no_cache||skip"
  "empty_cache|.|skip"
  "other_recipe|deps_r$((recipe + 1))+ deps_r$((recipe - 1))+|skip"
  "unfinished|deps_r$recipe .work-deps_r$recipe|skip"
  "built|deps_r$recipe+|error"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name folders expect <<<"$case"
  cache=$tmp/cache-$name
  for folder in $folders; do
    mkdir -p "$cache/${folder%+}"
    [ "${folder%+}" = "$folder" ] || touch "$cache/${folder%+}/.complete"
  done
  status=0
  env -i PATH="$tmp/bin" QUMA_WIN_CACHE="$cache" "$BASH" "$script" --test-if-built \
    >"$tmp/out" 2>"$tmp/err" || status=$?
  out=$(cat "$tmp/out") err=$(cat "$tmp/err")
  case $expect in
    skip)
      [ "$status" = 0 ] || bad "$name: exit $status, expected 0 ($err)"
      [ "$(wc -l <"$tmp/out")" = 1 ] && [[ $out == "$skip_line $cache "* ]] ||
        bad "$name: not the one skip line: $out"
      [ -z "$err" ] || bad "$name: unexpected errors: $err" ;;
    error)
      # This recipe's cache is there, so the tests are meant to run: a missing tool is an error.
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      grep -q "missing tool" <<<"$err" || bad "$name: no missing-tool error: $err"
      [ -z "$out" ] || bad "$name: unexpected output: $out" ;;
  esac
done

# Without QUMA_WIN_CACHE the cache is looked for in XDG_CACHE_HOME, else in
# HOME/.cache. With none of the three there is no cache to test, so
# --test-if-built skips; anything else stops, saying what to set.
for dir in "$tmp/xdg/quma-windows" "$tmp/home/.cache/quma-windows"; do
  mkdir -p "$dir/deps_r$recipe"
  touch "$dir/deps_r$recipe/.complete"
done
mkdir -p "$tmp/bare-home"
# name | the environment besides PATH | arguments | expected outcome (found, skip, stop)
cases=(
  "in_xdg|XDG_CACHE_HOME=$tmp/xdg HOME=$tmp/bare-home|--test-if-built|found"
  "in_home|HOME=$tmp/home|--test-if-built|found"
  "nowhere_test_if_built||--test-if-built|skip"
  "nowhere_build|||stop"
  "nowhere_deps||--deps|stop"
  "nowhere_test||--test|stop"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name vars args expect <<<"$case"
  status=0
  # shellcheck disable=SC2086  # the variables and arguments are words
  env -i PATH="$tmp/bin" $vars "$BASH" "$script" $args >"$tmp/out" 2>"$tmp/err" || status=$?
  out=$(cat "$tmp/out") err=$(cat "$tmp/err")
  case $expect in
    found)
      # The cache is there, so the tests are meant to run: a missing tool is an error.
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      grep -q "missing tool" <<<"$err" || bad "$name: the cache is not found there: $out $err" ;;
    skip)
      [ "$status" = 0 ] || bad "$name: exit $status, expected 0 ($err)"
      [ "$(wc -l <"$tmp/out")" = 1 ] &&
        [[ $out == "build-windows.sh: Windows tests skipped: no folder for the dependency cache: set QUMA_WIN_CACHE"* ]] ||
        bad "$name: not the one skip line: $out"
      [ -z "$err" ] || bad "$name: unexpected errors: $err" ;;
    stop)
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      grep -q "^build-windows.sh: no folder for the dependency cache: set QUMA_WIN_CACHE .*HOME.*XDG_CACHE_HOME" <<<"$err" ||
        bad "$name: does not say what to set: $err"
      [ "$(wc -l <"$tmp/err")" = 1 ] || bad "$name: more than its message: $err"
      [ -z "$out" ] || bad "$name: unexpected output: $out" ;;
  esac
done

# A Debian source package that the mirror does not serve: its files come from
# the upstream folder, each checked against the sum of the source index, and
# dpkg-source unpacks it. Stand-ins: an apt-get whose index names the files
# and whose download fails, a dpkg-source that says what it was given.
mkdir -p "$tmp/fetch/bin" "$tmp/fetch/upstream"
for tool in bash sha256sum; do ln -s "$(command -v "$tool")" "$tmp/fetch/bin/$tool"; done
printf 'upstream bytes\n' >"$tmp/fetch/orig"
printf 'debian bytes\n' >"$tmp/fetch/debian"
printf 'dsc bytes\n' >"$tmp/fetch/dsc"
sum() { sha256sum "$1" | cut -d' ' -f1; }
# As apt-get does, --print-uris names no file that the working folder holds.
cat >"$tmp/fetch/bin/apt-get" <<APT
#!$BASH
case " \$* " in
  *" --print-uris "*)
    while read -r url file rest; do
      [ -e "\$file" ] || echo "\$url \$file \$rest"
    done <<'URIS'
'http://mirror/w/wslay_1.1.1-3.dsc' wslay_1.1.1-3.dsc 10 SHA256:$(sum "$tmp/fetch/dsc")
'http://mirror/w/wslay_1.1.1.orig.tar.gz' wslay_1.1.1.orig.tar.gz 15 SHA256:$(sum "$tmp/fetch/orig")
'http://mirror/w/wslay_1.1.1-3.debian.tar.xz' wslay_1.1.1-3.debian.tar.xz 13 SHA256:$(sum "$tmp/fetch/debian")
URIS
    ;;
  *) cp "$tmp/fetch/dsc" wslay_1.1.1-3.dsc; echo "E: Failed to fetch (404)" >&2; exit 100 ;;
esac
APT
cat >"$tmp/fetch/bin/dpkg-source" <<'DPKG'
#!/bin/sh
echo "unpacked $*"
DPKG
chmod +x "$tmp/fetch/bin/apt-get" "$tmp/fetch/bin/dpkg-source"
# name | upstream folder's files (=name: the right bytes; ~name: other bytes) | expected outcome
cases=(
  "all_there|=orig =debian|unpacked"
  "orig_missing|=debian|missing wslay_1.1.1.orig.tar.gz"
  "debian_altered|=orig ~debian|mismatch wslay_1.1.1-3.debian.tar.xz"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name files expect <<<"$case"
  dir=$tmp/fetch/$name
  mkdir -p "$dir/upstream" "$dir/work"
  for f in $files; do
    what=${f#?}
    target=wslay_1.1.1.orig.tar.gz
    [ "$what" = debian ] && target=wslay_1.1.1-3.debian.tar.xz
    if [ "${f:0:1}" = "=" ]; then cp "$tmp/fetch/$what" "$dir/upstream/$target"; else echo other >"$dir/upstream/$target"; fi
  done
  status=0
  (cd "$dir/work" && PATH="$tmp/fetch/bin:$tmp/bin" QUMA_THIRD_PARTY_SRC="$dir/upstream" "$BASH" -c '
      set -euo pipefail
      build_windows=$1
      set --
      source "$build_windows"
      fetch_debian_source wslay' driver "$script") >"$dir/out" 2>"$dir/err" || status=$?
  out=$(cat "$dir/out") err=$(cat "$dir/err")
  case $expect in
    unpacked)
      [ "$status" = 0 ] || bad "$name: exit $status, expected 0 ($err)"
      grep -qx "unpacked -x wslay_1.1.1-3.dsc" <<<"$out" || bad "$name: not unpacked from its .dsc: $out" ;;
    missing*)
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      grep -qF "does not serve ${expect#missing } (Debian's source of wslay): put it into $dir/upstream (SHA-256 $(sum "$tmp/fetch/orig"))" <<<"$err" ||
        bad "$name: does not name the file, the folder and the sum: $err"
      grep -q unpacked <<<"$out" && bad "$name: unpacked without its files" ;;
    mismatch*)
      [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
      grep -qF "checksum mismatch for ${expect#mismatch }" <<<"$err" || bad "$name: no mismatch named: $err"
      grep -q unpacked <<<"$out" && bad "$name: unpacked a file of other bytes" ;;
  esac
done

# Where wslay comes from, decided before the build as the cache key names it:
# Debian's package whole (patches applied), else the release's own archive
# (checked against the source index and the .dsc, named as unpatched), else
# aria2's copy, named as the upstream commit it is, under a key of its own. The
# script is run from a clone of its own, so that the upstream folder's default
# (../shared/third-party-src beside the clone) can be shown. Stand-ins: an
# apt-get whose mirror serves the .dsc alone (and aria2 whole), a dpkg-source
# that unpacks a folder, and the build steps themselves.
w=$tmp/wslay
mkdir -p "$w/bin" "$w/made/wslay-release-1.1.1/lib" "$w/made/aria2-1.36.0/deps/wslay/lib"
for tool in bash sha256sum tar gzip mktemp xargs; do ln -s "$(command -v "$tool")" "$w/bin/$tool"; done
echo 'release source' >"$w/made/wslay-release-1.1.1/lib/wslay_event.c"
# A listing longer than a pipe holds, as the real archive's is.
mkdir "$w/made/wslay-release-1.1.1/doc"
(cd "$w/made/wslay-release-1.1.1/doc" && for i in $(seq 2000); do : >"page-of-the-manual-$i.rst"; done)
echo 'commit source' >"$w/made/aria2-1.36.0/deps/wslay/lib/wslay_event.c"
echo 'AC_INIT([wslay], [1.1.1], [t-tujikawa@users.sourceforge.net])' >"$w/made/aria2-1.36.0/deps/wslay/configure.ac"
tar -czf "$w/orig" -C "$w/made" wslay-release-1.1.1
tar -czf "$w/aria2-orig" -C "$w/made" aria2-1.36.0
printf 'debian packaging\n' >"$w/debian"
echo other >"$w/other"
aria2_tree_sum=$(cd "$w/made/aria2-1.36.0/deps/wslay" && find lib -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
# A .dsc listing the upstream archive with the given sum.
make_dsc() {
  printf 'Format: 3.0 (quilt)\nSource: wslay\nVersion: 1.1.1-3\nChecksums-Sha256:\n %s 51644 wslay_1.1.1.orig.tar.gz\n %s 6792 wslay_1.1.1-3.debian.tar.xz\nFiles:\n 0 0 x\n' \
    "$1" "$(sum "$w/debian")" >"$2"
}
make_dsc "$(sum "$w/orig")" "$w/dsc"
make_dsc "$(sum "$w/other")" "$w/dsc-other-sum"
cat >"$w/bin/apt-get" <<APT
#!$BASH
# The .dsc the mirror serves: \$QUMA_FAKE_DSC.
case " \$* " in
  *" --print-uris "*"wslay/"*)
    while read -r url file rest; do
      [ -e "\$file" ] || echo "\$url \$file \$rest"
    done <<URIS
'http://mirror/w/wslay_1.1.1-3.dsc' wslay_1.1.1-3.dsc 10 SHA256:\$(sha256sum "\$QUMA_FAKE_DSC" | cut -d' ' -f1)
'http://mirror/w/wslay_1.1.1.orig.tar.gz' wslay_1.1.1.orig.tar.gz 15 SHA256:$(sum "$w/orig")
'http://mirror/w/wslay_1.1.1-3.debian.tar.xz' wslay_1.1.1-3.debian.tar.xz 13 SHA256:$(sum "$w/debian")
URIS
    ;;
  *" --print-uris "*"aria2/"*)
    echo "'http://mirror/a/aria2_1.36.0-1.dsc' aria2_1.36.0-1.dsc 10 SHA256:0"
    echo "'http://mirror/a/aria2_1.36.0.orig.tar.gz' aria2_1.36.0.orig.tar.gz 15 SHA256:$(sum "$w/aria2-orig")" ;;
  *" aria2/"*) cp "$w/aria2-orig" aria2_1.36.0.orig.tar.gz ;;
  *) cp "\$QUMA_FAKE_DSC" wslay_1.1.1-3.dsc; echo "E: Failed to fetch (404)" >&2; exit 100 ;;
esac
APT
cat >"$w/bin/dpkg-source" <<'DPKG'
#!/bin/sh
mkdir wslay-1.1.1 && echo "unpacked $*"
DPKG
chmod +x "$w/bin/apt-get" "$w/bin/dpkg-source"
release_key=wslay-release-1.1.1
# name | files in the default folder | files in QUMA_THIRD_PARTY_SRC (empty: unset) | the .dsc served
#      | aria2's copy known by its sums (yes/no) | expected: plan, then built or the refusal
# (resumed_*: an earlier run that stopped in the step left the .dsc and the archive.)
cases=(
  "release_in_default_folder|=orig||dsc|yes|release $release_key|built"
  "resumed_release|=orig||dsc|yes|release $release_key|built"
  "release_in_set_folder|~orig|=orig|dsc|yes|release $release_key|built"
  "release_wrong_sum|~orig||dsc|yes|release $release_key|checksum mismatch for wslay_1.1.1.orig.tar.gz (the release's source index says $(sum "$w/orig"))"
  "dsc_lists_other_sum|=orig||dsc-other-sum|yes|release $release_key|wslay_1.1.1-3.dsc lists wslay_1.1.1.orig.tar.gz with SHA-256 '$(sum "$w/other")', the source index with $(sum "$w/orig")"
  "whole_package|=orig =debian||dsc|yes|package wslay-1.1.1-3|built"
  "aria2_fallback|||dsc|yes|aria2 wslay-git865799f|built"
  "aria2_unknown_copy|||dsc|no|aria2 wslay-git865799f|aria2 1.36.0's deps/wslay is not upstream commit 865799f (its lib/ sums to $aria2_tree_sum"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name default_files set_files dsc known plan expect <<<"$case"
  dir=$w/$name
  mkdir -p "$dir/clone/scripts" "$dir/shared/third-party-src" "$dir/set" "$dir/work" "$dir/prefix"
  cp "$script" "$dir/clone/scripts/"
  for pair in "shared/third-party-src:$default_files" "set:$set_files"; do
    for f in ${pair#*:}; do
      what=${f#?} target=wslay_1.1.1.orig.tar.gz
      [ "$what" = debian ] && target=wslay_1.1.1-3.debian.tar.xz
      if [ "${f:0:1}" = "=" ]; then cp "$w/$what" "$dir/${pair%%:*}/$target"; else cp "$w/other" "$dir/${pair%%:*}/$target"; fi
    done
  done
  if [[ $name == resumed_* ]]; then
    mkdir -p "$dir/work/src"
    cp "$w/$dsc" "$dir/work/src/wslay_1.1.1-3.dsc"
    cp "$w/orig" "$dir/work/src/wslay_1.1.1.orig.tar.gz"
  fi
  vars=(QUMA_FAKE_DSC="$w/$dsc")
  [ -z "$set_files" ] || vars+=(QUMA_THIRD_PARTY_SRC="$dir/set")
  status=0
  (cd "$dir/work" && env PATH="$w/bin:$tmp/bin" "${vars[@]}" "$BASH" -c '
      set -euo pipefail
      build_windows=$1 work=$2 prefix=$3 known=$4 tree_sum=$5
      set --
      source "$build_windows"
      [ "$known" = no ] || aria2_wslay[1.36.0]="865799f $tree_sum"
      build_wslay_package() { echo "built $1"; }
      build_wslay_aria2_tree() { echo "built $1"; }
      check_wslay_package() { :; }
      wslay_plan
      echo "plan $wslay_from $wslay_label"
      build_wslay' driver "$dir/clone/scripts/build-windows.sh" "$dir/work" "$dir/prefix" "$known" "$aria2_tree_sum") \
    >"$dir/out" 2>"$dir/err" || status=$?
  out=$(cat "$dir/out") err=$(cat "$dir/err")
  grep -qx "plan $plan" <<<"$out" || bad "$name: not planned as '$plan': $out $err"
  note=$(cat "$dir/prefix/.wslay-source" 2>/dev/null || true)
  if [ "$expect" = built ]; then
    [ "$status" = 0 ] || bad "$name: exit $status, expected 0 ($err)"
    case ${plan%% *} in
      release)
        grep -qx "built $dir/work/src/wslay-release-1.1.1" <<<"$out" || bad "$name: not built from the release's tree: $out"
        [[ $note == "wslay 1.1.1: the release's own archive wslay_1.1.1.orig.tar.gz (SHA-256 $(sum "$w/orig"), as the signed source index and wslay_1.1.1-3.dsc name it), unpatched: Debian's patches (wslay_1.1.1-3.debian.tar.xz) are not applied"* ]] ||
          bad "$name: the build does not say it is the unpatched release: $note" ;;
      package)
        grep -qx "built $dir/work/src/wslay-1.1.1" <<<"$out" || bad "$name: not built from Debian's package: $out"
        [[ $note == *"Debian's source package, its patches applied"* ]] || bad "$name: not named as Debian's package: $note" ;;
      aria2)
        grep -qx "built $dir/work/src/aria2-wslay/aria2-1.36.0/deps/wslay" <<<"$out" || bad "$name: not built from aria2's copy: $out"
        [[ $note == "wslay upstream commit 865799f (not release 1.1.1, though its configure.ac names that version): the copy in Debian's aria2 1.36.0"* ]] ||
          bad "$name: aria2's copy is not named as the commit it is: $note" ;;
    esac
    grep -qxF "$note" <<<"$out" || bad "$name: the build log does not say where wslay came from"
  else
    [ "$status" = 1 ] || bad "$name: exit $status, expected 1"
    grep -qF "$expect" <<<"$err" || bad "$name: not refused as '$expect': $err"
    grep -q "^built" <<<"$out" && bad "$name: built all the same"
    [ -z "$note" ] || bad "$name: a source named for a refused build: $note"
  fi
done

[ "$failed" = 0 ] && echo "build-windows.sh: all cases passed"
exit "$failed"
