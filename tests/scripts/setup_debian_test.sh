#!/usr/bin/env bash
# scripts/setup-debian.sh's source entries, derived from fixture folders in
# place of /etc/apt. apt itself reads the result: every index of this
# release's deb entries must have its source index, with no entry listed twice
# and no key that differs between a deb entry and its deb-src twin.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup-debian.sh
source "$script"  # its functions only
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
bad() { echo "FAIL: $*" >&2; failed=1; }
key=/usr/share/keyrings/debian-archive-keyring.gpg

# Lines "TYPE URI RELEASE COMPONENT" of apt's indexes for the sources in
# folder $1; apt's warnings and errors go to $2.
targets() {
  mkdir -p "$tmp/lists"
  { apt-get -o Dir::Etc="$1" -o Dir::Etc::Parts="$1/apt.conf.d" -o Dir::State::Lists="$tmp/lists" \
      indextargets --no-release-info --format '$(IDENTIFIER) $(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' 2>"$2" ||
      echo "(apt-get failed: $?)" >>"$2"; } |
    awk '$1 == "Packages" || $1 == "Sources" { print substr($0, length($1) + 2) }' | sort -u
}

# The fixtures: each writes the sources of the folder $1.
machine_like() {  # deb822, no deb-src at all, and an archive of no release
  cat >"$1/sources.list.d/debian.sources" <<EOS
Types: deb
# a snapshot of the mirror
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $key

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: $key
EOS
  cat >"$1/sources.list.d/nodesource.sources" <<EOS
Types: deb
URIs: https://deb.nodesource.com/node_20.x
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/nodesource.gpg
EOS
}
disabled_deb_src() {  # one-line entries with options; their deb-src commented out or Enabled: no
  cat >"$1/sources.list" <<EOS
deb [ arch=amd64 signed-by=$key ] http://deb.debian.org/debian bookworm main contrib
# deb-src [ arch=amd64 signed-by=$key ] http://deb.debian.org/debian bookworm main contrib
deb http://security.debian.org/debian-security bookworm-security main # the security archive
EOS
  cat >"$1/sources.list.d/off.sources" <<EOS
Types: deb-src
URIs: http://security.debian.org/debian-security
Suites: bookworm-security
Components: main
Enabled: no
EOS
}
other_archive() {  # deb-src entries, but of another archive and of another release
  machine_like "$1"
  cat >"$1/sources.list.d/others.list" <<EOS
deb-src [signed-by=/usr/share/keyrings/nodesource.gpg] https://deb.nodesource.com/node_20.x nodistro main
deb-src [signed-by=$key] http://deb.debian.org/debian trixie main
EOS
}
partly_covered() {  # deb-src for one component of three (the URI spelt with a slash), for one suite of two
  cat >"$1/sources.list" <<EOS
deb [signed-by=$key] http://deb.debian.org/debian bookworm main contrib non-free-firmware
deb-src [signed-by=$key] http://deb.debian.org/debian/ bookworm main
deb-src [signed-by=$key] http://security.debian.org/debian-security bookworm-security main
EOS
  cat >"$1/sources.list.d/debian.sources" <<EOS
Types: deb
URIs: http://security.debian.org/debian-security
Suites: bookworm-security bookworm-security-extra
Components: main
Signed-By: $key
EOS
}
inline_key() {  # a key written into the stanza, over several lines
  cat >"$1/sources.list.d/example.sources" <<EOS
Types: deb
URIs: http://apt.example.org/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----
EOS
}
covered() {  # enabled deb-src entries for everything; our file of an earlier run
  cat >"$1/sources.list.d/debian.sources" <<EOS
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $key
EOS
  cat >"$1/sources.list" <<EOS
deb http://security.debian.org/debian-security bookworm-security main
deb-src http://security.debian.org/debian-security/ bookworm-security main
EOS
  cat >"$1/sources.list.d/quma-src.sources" <<EOS
Types: deb-src
URIs: http://old-mirror.example.org/debian
Suites: bookworm
Components: main
Signed-By: $key

EOS
}
# One deb stanza per Enabled value, each of its own URI: apt reads the value
# with its StringToBool, so a twin must follow apt's reading of each.
enabled_stanzas() {  # file value...
  local file=$1 v i=0
  shift
  for v in "$@"; do
    i=$((i + 1))
    printf 'Types: deb\nURIs: http://mirror%s.example.org/debian\nSuites: bookworm\nComponents: main\nEnabled: %s\n\n' \
      "$i" "$v" >>"$file"
  done
}
enabled_numbers() {  # 0 written as C writes it is no, as are the words in any case; a number must be whole
  enabled_stanzas "$1/sources.list.d/enabled.sources" 0 00 0x0 0X00 -0 +0 1 01 2 -1 08 0x 0x0g "0 0" OFF Disable False yes disabled
  cat >>"$1/sources.list.d/enabled.sources" <<EOS
Types: deb
URIs: http://continued-off.example.org/debian
Suites: bookworm
Components: main
Enabled:
 0

Types: deb
URIs: http://continued-on.example.org/debian
Suites: bookworm
Components: main
Enabled: 0
 1
EOS
  # A source entry that is off stands for nothing.
  cat >"$1/sources.list" <<EOS
deb [signed-by=$key] http://deb.debian.org/debian bookworm main
EOS
  cat >"$1/sources.list.d/off.sources" <<EOS
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: $key
Enabled: 0
EOS
}
enabled_past_an_int() {  # apt keeps the number in a long, saturated, then in an int: these read 0, 1 or -1
  enabled_stanzas "$1/sources.list.d/enabled.sources" 4294967296 0x100000000 040000000000 -4294967296 \
    0x7fffffff00000000 -9223372036854775808 -9223372036854775809 -99999999999999999999999 \
    4294967297 037777777777 -0xffffffff 9223372036854775807 9223372036854775808 0x8000000000000000 -9223372036854775807
}
# How apt reads a .sources file: line ends, blank lines, comments, field names.
crlf() {  # CRLF line ends throughout, in a list and in stanzas with comments, continuations and a key block
  sed 's/$/\r/' >"$1/sources.list" <<EOS
deb [signed-by=$key] http://deb.debian.org/debian bookworm main contrib
deb-src [signed-by=$key] http://deb.debian.org/debian bookworm main
EOS
  sed 's/$/\r/' >"$1/sources.list.d/debian.sources" <<EOS
# the security archive
Types: deb
URIs: http://security.debian.org/debian-security
Suites: bookworm-security
Components: main
# and its second component
 contrib
Signed-By: $key

Types: deb
URIs: http://apt.example.org/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://off.example.org/debian
Suites: bookworm
Components: main
Enabled: No
EOS
}
crlf_mixed() {  # LF line ends but for a blank line between two stanzas and an Enabled: no
  printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm" "Components: main" \
    "Signed-By: $key" $'\r' \
    "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-updates" "Components: main" \
    "Signed-By: $key" "" \
    "Types: deb" "URIs: http://security.debian.org/debian-security" "Suites: bookworm-security" \
    "Components: main" $'Enabled: no\r' >"$1/sources.list.d/debian.sources"
}
blank_lines() {  # a line of blanks (CRLF too) does not end a stanza: it continues the field before it
  printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm" $'  \t' " bookworm-updates" \
    "Components: main" $' \r' "Signed-By: $key" "" \
    "Types: deb" "URIs: http://security.debian.org/debian-security" "Suites: bookworm-security" "Components: main" \
    $'\t ' "Enabled: no" >"$1/sources.list.d/debian.sources"
}
field_names() {  # field names in any case and with blanks before the colon, values of Enabled in any case
  cat >"$1/sources.list.d/debian.sources" <<EOS
types: deb
URIS: http://deb.debian.org/debian
Suites : bookworm
COMPONENTS:main
signed-by: $key

Types: deb
URIs: http://security.debian.org/debian-security
Suites: bookworm-security
Components: main
eNABLED : nO
EOS
}
stanza_hashes() {  # only a "#" that starts a line starts a comment: elsewhere it is part of the value
  cat >"$1/sources.list.d/debian.sources" <<EOS
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: $key
Enabled: no # not a word apt knows: enabled

# Types: deb-src
# URIs: http://deb.debian.org/debian
# Suites: bookworm
# Components: main

Types: deb
#Types: deb-src
URIs: http://apt.example.org/debian
Suites: bookworm
Components: main
 # contrib
EOS
}
enabled_lines() {  # apt starts a value past the blank lines after its colon, but not past a line end before a tab
  enabled_stanzas "$1/sources.list.d/enabled.sources" $'\n No' $'\n \n no' $'\n \tno' $'\n\t0' $'\n\t\n -0' \
    $'no\n\t' $'\n# off\n no' $'\n\tNo' $'\n\t\n no' $'\n \n\toff' $'no\n .'
}
# Which part files apt reads: names of ASCII letters, digits, "_", "-", "."
# and ":" that end in .list or .sources. Another file's entries count for
# nothing: its deb entries get no twin, its deb-src entries cover nothing.
part_file() {  # folder name type URI: an entry in the file's own format
  case $2 in
    *.sources) printf 'Types: %s\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$3" "$4" "$key" ;;
    *) echo "$3 [signed-by=$key] $4 bookworm main" ;;
  esac >"$1/sources.list.d/$2"
}
ignored_deb() {  # name: a deb entry of another archive in a file apt passes over
  echo "deb [signed-by=$key] http://deb.debian.org/debian bookworm main" >"$1/sources.list"
  part_file "$1" "$2" deb http://disabled.example.org/debian
}
ignored_deb_src() {  # name: the only deb-src entry in a file apt passes over
  echo "deb [signed-by=$key] http://deb.debian.org/debian bookworm main" >"$1/sources.list"
  part_file "$1" "$2" deb-src http://deb.debian.org/debian
}
read_name() {  # name: the only entry, in a file apt reads
  part_file "$1" "$2" deb http://deb.debian.org/debian
}
# How apt reads a one-line entry: comments, words.
hash_in_options() {  # a "#" inside [...] (a key file named with one) is kept; a comment past the "]" is one
  local k=$tmp/keys/archive#1.gpg
  mkdir -p "$tmp/keys"
  cp "$key" "$k"
  cat >"$1/sources.list" <<EOS
deb [signed-by=$k arch=amd64] http://deb.debian.org/debian bookworm main
deb [ arch=amd64 signed-by=$k ] http://deb.debian.org/debian bookworm-updates main contrib # the updates
deb-src [signed-by=$k] http://deb.debian.org/debian bookworm-updates main # and their sources [x
deb [arch=amd64] http://security.debian.org/debian-security bookworm-security main #[ no option
EOS
}
hash_in_brackets() {  # a word runs on through [...], blanks and a "#" in it too, when more "[" than "]" come before the "#"
  cat >"$1/sources.list" <<EOS
deb [signed-by=$key] http://deb.debian.org/debian bookworm main [x#y] z # a comment
deb [signed-by=$key] http://security.debian.org/debian-security bookworm-security main [  #c ] x
EOS
}
quoted_words() {  # apt takes a word without its quotes and with %xx decoded: these deb-src entries cover main and contrib
  cat >"$1/sources.list" <<EOS
deb [signed-by=$key] http://deb.debian.org/debian bookworm main contrib
deb-src [signed-by=$key] "http://deb.debian.org/debian" bookworm "main"
deb-src [signed-by=$key] http://deb.debian.org/%64ebian bookworm co%6etrib
deb [signed-by=$key] http://deb.debian.org/debian bookworm-updates main
EOS
}
nothing() { :; }
other_release() {  # only another release's entries, and this one's commented out
  cat >"$1/sources.list" <<EOS
deb http://deb.debian.org/debian trixie main
#deb http://deb.debian.org/debian bookworm main
EOS
}

# fixture | expected outcome: added, covered (nothing added) or underived | the fixture's argument
cases=(
  "machine_like|added"
  "disabled_deb_src|added"
  "other_archive|added"
  "partly_covered|added"
  "inline_key|added"
  "enabled_numbers|added"
  "enabled_past_an_int|added"
  "crlf|added"
  "crlf_mixed|added"
  "blank_lines|added"
  "field_names|added"
  "enabled_lines|added"
  "stanza_hashes|added"
  "covered|covered"
  "nothing|underived"
  "other_release|underived"
  "hash_in_options|added"
  "hash_in_brackets|added"
  "quoted_words|added"
  "read_name|added|Debian_main-1.2:x.sources"
  "read_name|added|a.b.list"
)
for file in "old repo.list" a+b.sources "src~1.list" $'caf\xc3\xa9.list' noext x.list.save x.list.disabled \
  x.sources.disabled .hidden.list X.LIST; do
  cases+=("ignored_deb|added|$file" "ignored_deb_src|added|$file")
done
number=0
for case in "${cases[@]}"; do
  IFS='|' read -r fixture expect arg <<<"$case"
  name=$fixture${arg:+ ($arg)}
  apt=$tmp/$((++number))
  mkdir -p "$apt/sources.list.d"
  "$fixture" "$apt" ${arg:+"$arg"}
  # The indexes of the machine's own entries, without those of an earlier run.
  cp -r "$apt" "$apt.own"
  rm -f "$apt.own"/sources.list.d/quma-src.*
  before=$(targets "$apt.own" "$tmp/apt.err")
  [ ! -s "$tmp/apt.err" ] || bad "$name: apt does not take the fixture: $(cat "$tmp/apt.err")"
  status=0
  # (A root whose files are private by default still writes a list that apt
  # reads as any user.)
  (umask 077; add_source_entries "$apt" bookworm) >"$tmp/out" 2>"$tmp/err" || status=$?
  out=$(cat "$tmp/out") err=$(cat "$tmp/err")
  [ "$status" = 0 ] || bad "$name: exit $status ($err)"
  after=$(targets "$apt" "$tmp/apt.err")
  [ ! -s "$tmp/apt.err" ] || bad "$name: apt objects to the result: $(cat "$tmp/apt.err")"
  ours=$(find "$apt/sources.list.d" -name 'quma-src.*')
  case $expect in
    added)
      # Exactly the fixture's own source indexes and those of this release's deb entries.
      wanted=$( (grep '^deb-src ' <<<"$before" || true
                 awk '$1 == "deb" && ($3 == "bookworm" || $3 ~ /^bookworm-/) { print "deb-src" substr($0, 4) }' <<<"$before") |
               sort -u)
      [ "$(grep '^deb-src ' <<<"$after")" = "$wanted" ] ||
        bad "$name: the source indexes are"$'\n'"$(grep '^deb-src ' <<<"$after")"$'\n'"instead of"$'\n'"$wanted"
      grep -q '^setup-debian.sh: source entries written to ' <<<"$out" && grep -q '^  deb-src ' <<<"$out" ||
        bad "$name: does not say what it added: $out"
      [ -z "$err" ] || bad "$name: unexpected errors: $err"
      for file in $ours; do
        [ "$(stat -c %a "$file")" = 644 ] || bad "$name: $file is not readable by all"
      done
      # Run again: the same entries, said to be up to date.
      cp -r "$apt" "$apt.first"
      add_source_entries "$apt" bookworm >"$tmp/out" 2>&1 || bad "$name: a second run fails"
      diff -r "$apt.first" "$apt" >/dev/null || bad "$name: a second run changes the entries"
      grep -q 'up to date' "$tmp/out" && ! grep -q written "$tmp/out" ||
        bad "$name: a second run says: $(cat "$tmp/out")" ;;
    covered)
      [ "$after" = "$before" ] || bad "$name: the indexes changed"
      [ -z "$ours" ] || bad "$name: left $ours"
      grep -q 'none added' <<<"$out" || bad "$name: does not say it added nothing: $out" ;;
    underived)
      [ "$after" = "$before" ] || bad "$name: the indexes changed"
      [ -z "$ours" ] || bad "$name: wrote $ours"
      grep -q "no source entry could be derived: no enabled deb entry .* names bookworm's suites" <<<"$err" ||
        bad "$name: does not say why nothing was derived: $err" ;;
  esac
done

[ "$failed" = 0 ] && echo "setup-debian.sh: all cases passed"
exit "$failed"
