#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing need. One list, one place.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  cmake ninja-build g++ pkg-config git
  # app
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-httpserver-dev qcoro-qt6-dev
  nlohmann-json3-dev libqrencode-dev libssl-dev libsecret-1-dev fonts-noto-cjk
  # app: every HTTP(S) transfer on libcurl, WebSocket frames on wslay
  libcurl4-openssl-dev libwslay-dev
  # zdmsg (dpkg-dev unpacks libuv's source package for the Windows build)
  libuv1-dev dpkg-dev
  # tests: unit tests, sanitizers and fuzzing (clang's runtimes), offscreen and X11 runs
  libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev xvfb xauth xdotool curl procps
  # tests: a private session bus for the Secret Service fall-back of the token protection
  dbus-daemon
  # tests: payment QR codes are read back from the rendered screen
  zbar-tools
  # tests: an HTTP/2 server over TLS on loopback, for the request layer's bounds over https
  python3 python3-h2
  # tests: a real WebSocket peer, and br and zstd answers (and bombs) made by the test servers
  python3-websockets python3-brotli python3-zstandard
  # updater: the Windows cross-build and its run under Wine
  g++-mingw-w64-x86-64-posix wine64
)

# The part files of the folder $1 that apt reads, in its order, each ended by
# a NUL: regular files (or links to one) whose names end in .list or .sources
# and hold only ASCII letters, digits, "_", "-", "." and ":", the first not a
# dot. apt passes over any other name, so what "old repo.list", "a+b.sources",
# "src~1.list" or "x.list.save" lists counts for nothing.
apt_part_files() {
  local LC_ALL=C f name  # apt sorts the names bytewise; its letters are ASCII ones
  for f in "$1"/*; do
    name=${f##*/}
    [[ $name =~ ^[A-Za-z0-9_.:-]+\.(list|sources)$ && $name != .* && -f $f ]] && printf '%s\0' "$f"
  done
  return 0
}

# zdmsg's and the client's Windows builds compile Debian's own source packages
# (apt-get source): the archive's source indexes must be known. Each enabled
# deb entry of this release's suites, of the files and lines that apt reads and
# read as apt reads them, gets a deb-src twin with the same URIs and options,
# so whatever mirror serves the binaries serves the sources, and the same key
# signs both (apt refuses a deb and a deb-src of one URI and suite
# whose Signed-By differ). Only what no enabled deb-src entry already gives,
# per URI, suite and component: a disabled one or one of another archive does
# not count, and apt warns of anything listed twice.
#
# derive_source_entries APT_DIR CODENAME LIST_OUT SOURCES_OUT writes the twins
# of one-line entries to LIST_OUT and of deb822 stanzas to SOURCES_OUT and
# prints each as "list ENTRY" or "sources ENTRY"; it fails with 3 when no
# enabled deb entry names this release's suites. Our own files (quma-src.*)
# are left out: they are derived afresh each time.
derive_source_entries() {
  local apt_dir=$1 codename=$2 f
  local files=()
  [ ! -f "$apt_dir/sources.list" ] || files+=("$apt_dir/sources.list")
  while IFS= read -r -d '' f; do
    [[ ${f##*/} == quma-src.* ]] || files+=("$f")
  done < <(apt_part_files "$apt_dir/sources.list.d")
  awk -v rel="$codename" -v list_out="$3" -v sources_out="$4" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    function norm(uri) { sub(/\/+$/, "", uri); return uri }
    function ours(suite) { return suite == rel || index(suite, rel "-") == 1 }
    function has_type(types, t) { gsub(/[ \t]+/, " ", types); return (" " types " ") ~ (" " t " ") }
    # Whether apt reads an Enabled value as no, as its StringToBool does: one
    # of its words for no, or a whole C integer (sign, 0x or 0 prefix) whose
    # value apt takes into a long (saturating) and then an int, giving 0 there.
    # The value is counted as hi * 2^32 + lo, hi only as far as past 2^31.
    # V is the value over its lines, joined with newlines; one that starts
    # with a newline is no word (see the continuation lines below), but may
    # be a number, as strtol passes over blanks first.
    function disabled(v,   neg, base, i, lo, hi) {
      sub(/[ \t\n]+$/, "", v)
      if (tolower(v) ~ /^(no|false|without|off|disable)$/) return 1
      sub(/^[ \t\n]+/, "", v)
      neg = v ~ /^-/
      sub(/^[+-]/, "", v)
      if (v ~ /^0[xX][0-9a-fA-F]+$/) { base = 16; v = substr(v, 3) }
      else if (v ~ /^0[0-7]*$/) base = 8
      else if (v ~ /^[1-9][0-9]*$/) base = 10
      else return 0
      lo = hi = 0
      for (i = 1; i <= length(v); i++) {
        lo = lo * base + index("0123456789abcdef", tolower(substr(v, i, 1))) - 1
        hi = hi * base + int(lo / 4294967296)
        lo %= 4294967296
        if (hi > 2147483648) hi = 2147483649
      }
      # Past the range of a long: LONG_MAX is -1 as an int, LONG_MIN is 0.
      return neg ? lo == 0 || hi >= 2147483648 : lo == 0 && hi < 2147483648
    }
    # Marks the components COMPS (words between blanks, or between SEP) of
    # URI and SUITE as having their source index.
    function cover(uri, suite, comps, sep,   n, c, i) {
      n = split(comps, c, sep == "" ? " " : sep)
      for (i = 1; i <= n; i++) covered[norm(uri), suite, c[i]] = 1
    }
    # The components of COMPS that no deb-src entry for URI and SUITE has yet.
    function missing(uri, suite, comps,   n, c, i, out) {
      n = split(comps, c)
      out = ""
      for (i = 1; i <= n; i++)
        if (!((norm(uri), suite, c[i]) in covered)) out = out (out == "" ? "" : " ") c[i]
      return out
    }
    # The next word of REST into RAW, as apt reads one: up to a blank, but a
    # "..." or a [...] runs on over blanks; 0 at the end, or where a quote or
    # bracket is left open. The blanks after it are passed over.
    function word(   i, c, j) {
      if (rest == "") return 0
      for (i = 1; i <= length(rest) && substr(rest, i, 1) !~ /[ \t\n\v\f\r]/; i++) {
        c = substr(rest, i, 1)
        if (c == "\"" || c == "[") {
          j = index(substr(rest, i + 1), c == "[" ? "]" : "\"")
          if (j == 0) return 0
          i += j
        }
      }
      raw = substr(rest, 1, i - 1)
      rest = substr(rest, i)
      sub(/^[ \t\n\v\f\r]+/, "", rest)
      return 1
    }
    # A word as apt takes it: without its double quotes, %xx as the byte xx.
    function unquote(w,   out, i, c) {
      out = ""
      for (i = 1; i <= length(w); i++) {
        c = substr(w, i, 1)
        if (c == "%" && substr(w, i + 1, 2) ~ /^[0-9A-Fa-f][0-9A-Fa-f]$/) {
          out = out sprintf("%c", 16 * hexdigit(substr(w, i + 1, 1)) + hexdigit(substr(w, i + 2, 1)))
          i += 2
        } else if (c != "\"") out = out c
      }
      return out
    }
    function hexdigit(c) { return index("0123456789abcdef", tolower(c)) - 1 }
    function stanza(uris, suites, comps, other) {
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n%s\n", uris, suites, comps, other > sources_out
      print "sources deb-src " uris " " suites " " comps
    }
    # One deb822 stanza, at its end.
    function flush(   nu, u, ns, s, i, j, mine) {
      if (types != "" && uris != "" && suites != "" && !disabled(enabled)) {
        if (has_type(types, "deb-src")) {
          nu = split(uris, u); ns = split(suites, s)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) cover(u[i], s[j], comps)
        }
        if (has_type(types, "deb") && comps != "") {
          ns = split(suites, s)
          mine = ""
          for (j = 1; j <= ns; j++) if (ours(s[j])) mine = mine (mine == "" ? "" : " ") s[j]
          if (mine != "") {
            n++; d_kind[n] = "sources"; d_uris[n] = uris; d_suites[n] = mine; d_comps[n] = comps; d_other[n] = other
          }
        }
      }
      types = uris = suites = comps = enabled = other = field = ""
    }
    FNR == 1 { flush() }
    # A deb822 stanza, read as apt does: a line ends in LF or CRLF; only an
    # empty line ends a stanza (one of blanks continues the field before it,
    # as a line that starts with a blank does); a line that starts with "#"
    # is left out, even between a field and its continuation; a field name
    # is matched in any case and may have blanks before its colon.
    FILENAME ~ /\.sources$/ {
      line = $0
      sub(/\r+$/, "", line)
      if (line == "") { flush(); next }
      if (line ~ /^#/) next
      if (line ~ /^[ \t]/) {  # a continuation line
        if (field == "other") other = other line "\n"
        else if (field == "types") types = types " " trim(line)
        else if (field == "uris") uris = uris " " trim(line)
        else if (field == "suites") suites = suites " " trim(line)
        else if (field == "components") comps = comps " " trim(line)
        else if (field == "enabled") {
          # apt starts a value past the blanks and line ends after the colon,
          # but not past a line end before a tab: that one is kept.
          if (enabled != "") enabled = enabled "\n" trim(line)
          else if (line ~ /^\t/) enabled = "\n" trim(line)
          else enabled = trim(line)
        }
        next
      }
      field = substr(line, 1, index(line, ":") - 1)
      sub(/[ \t]+$/, "", field)
      field = tolower(field)
      value = trim(substr(line, index(line, ":") + 1))
      if (field == "types") types = value
      else if (field == "uris") uris = value
      else if (field == "suites") suites = value
      else if (field == "components") comps = value
      else if (field == "enabled") enabled = value
      else { field = "other"; other = other line "\n" }
      next
    }
    # One-line entries, read as apt does. A "#" starts a comment, but one
    # after more "[" than "]" (in the options, say in a key file name) is
    # kept, and the comment starts at the first "#" past the next "]". Then
    # comes "type [options] URI suite components...", in words as word()
    # reads them; a line apt would refuse stands for nothing.
    {
      line = $0
      p = index(line, "#")
      if (p) {
        pre = substr(line, 1, p - 1)
        if (gsub(/\[/, "", pre) > gsub(/\]/, "", pre)) {
          q = index(substr(line, p), "]")
          r = q ? index(substr(line, p + q - 1), "#") : 0
          p = r ? p + q + r - 2 : 0
        }
        if (p) line = substr(line, 1, p - 1)
      }
      sub(/^[ \t\r]+/, "", line)
      sub(/[ \t\r]+$/, "", line)
      type = line
      sub(/[ \t\v].*/, "", type)
      if (type != "deb" && type != "deb-src") next
      rest = substr(line, length(type) + 1)
      sub(/^[ \t\n\v\f\r]+/, "", rest)
      opts = ""
      if (substr(rest, 1, 1) == "[") {
        whole = rest
        rest = substr(rest, 2)
        sub(/^[ \t\n\v\f\r]+/, "", rest)
        # Options up to a "]" of their own or one that ends an option.
        while (substr(rest, 1, 1) != "]") {
          before = rest
          if (!word()) next
          if (unquote(raw) ~ /\]$/) {
            for (i = length(raw); i > 0 && substr(raw, i, 1) != "]"; i--) ;
            if (i == 0) next
            rest = substr(before, i)
          }
        }
        opts = substr(whole, 1, length(whole) - length(rest) + 1)
        rest = substr(rest, 2)
        sub(/^[ \t\n\v\f\r]+/, "", rest)
      }
      if (!word()) next
      uri = raw
      if (!word()) next
      suite = raw
      if (unquote(uri) !~ /:/ || unquote(suite) ~ /\/$/) next  # no URI, or an exact path: no suite of a release
      keys = shown = ""
      while (word()) {
        keys = keys SUBSEP unquote(raw)
        shown = shown SUBSEP raw
      }
      if (shown == "") next
      keys = substr(keys, 2)
      shown = substr(shown, 2)
      if (type == "deb-src") cover(unquote(uri), unquote(suite), keys, SUBSEP)
      else if (ours(unquote(suite))) {
        n++; d_kind[n] = "list"; d_opts[n] = opts; d_uris[n] = uri; d_suites[n] = suite
        d_ukey[n] = unquote(uri); d_skey[n] = unquote(suite); d_keys[n] = keys; d_comps[n] = shown
      }
    }
    END {
      flush()
      if (n == 0) exit 3
      for (k = 1; k <= n; k++) {
        # The twin of a line keeps its words as written, options and all.
        if (d_kind[k] == "list") {
          nc = split(d_keys[k], ck, SUBSEP)
          split(d_comps[k], cw, SUBSEP)
          m = ""
          for (i = 1; i <= nc; i++) {
            if ((norm(d_ukey[k]), d_skey[k], ck[i]) in covered) continue
            covered[norm(d_ukey[k]), d_skey[k], ck[i]] = 1
            m = m " " cw[i]
          }
          if (m == "") continue
          entry = "deb-src " (d_opts[k] == "" ? "" : d_opts[k] " ") d_uris[k] " " d_suites[k] m
          print entry > list_out
          print "list " entry
          continue
        }
        # A stanza that lacks everything keeps its shape; otherwise one per
        # URI and suite, with what each lacks.
        nu = split(d_uris[k], u); ns = split(d_suites[k], s)
        whole = 1
        for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) {
          lack[i, j] = missing(u[i], s[j], d_comps[k])
          if (lack[i, j] != d_comps[k]) whole = 0
        }
        if (whole) stanza(d_uris[k], d_suites[k], d_comps[k], d_other[k])
        for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) {
          if (!whole && lack[i, j] != "") stanza(u[i], s[j], lack[i, j], d_other[k])
          cover(u[i], s[j], lack[i, j])
        }
      }
    }
  ' /dev/null "${files[@]}"
}

# Puts the missing source entries in APT_DIR/sources.list.d/quma-src.list and
# .sources (removing either when nothing is missing there) and says what it did.
add_source_entries() {
  local apt_dir=$1 codename=$2 tmp added kind file status=0
  tmp=$(mktemp -d)
  added=$(derive_source_entries "$apt_dir" "$codename" "$tmp/quma-src.list" "$tmp/quma-src.sources") || status=$?
  if [ "$status" = 3 ]; then
    rm -rf "$tmp"
    echo "setup-debian.sh: no source entry could be derived: no enabled deb entry that apt reads in $apt_dir/sources.list or $apt_dir/sources.list.d names $codename's suites ($codename, $codename-*); the Windows build needs one: add a deb-src entry for them by hand" >&2
    return 0
  fi
  [ "$status" = 0 ] || { rm -rf "$tmp"; return "$status"; }
  [ -n "$added" ] ||
    echo "setup-debian.sh: the enabled source entries in $apt_dir already cover $codename's suites: none added"
  for kind in list sources; do
    file=$apt_dir/sources.list.d/quma-src.$kind
    if [ ! -s "$tmp/quma-src.$kind" ]; then
      if [ -e "$file" ]; then
        rm -f "$file"
        echo "setup-debian.sh: removed $file: nothing it listed is missing now"
      fi
    elif cmp -s "$tmp/quma-src.$kind" "$file"; then
      echo "setup-debian.sh: the source entries in $file are up to date"
    else
      # apt-get source reads it as any user.
      chmod 644 "$tmp/quma-src.$kind"
      mv "$tmp/quma-src.$kind" "$file"
      echo "setup-debian.sh: source entries written to $file:"
      sed -n "s/^$kind /  /p" <<<"$added"
    fi
  done
  rm -rf "$tmp"
}

if (return 0 2>/dev/null); then return 0; fi  # sourced by its tests: the functions only
if [ "$(id -u)" -ne 0 ]; then
  echo "setup-debian.sh: run as root (it installs packages with apt-get)" >&2
  exit 1
fi
add_source_entries /etc/apt "$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
