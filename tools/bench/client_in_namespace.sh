# Shared by the benchmark scripts that run the built client in namespaces of their
# own (sourced, not run).
#
# copy_client NAME: checks that the client is built and this is root, and copies
# build/run into a new folder $work (removed on exit), whose run/ the script may
# reconfigure before it starts the client.
copy_client() {
  local build=${QUMA_BUILD_DIR:-build}
  [ -x "$build/run/app" ] || { echo "$1: build the client first (scripts/run-client.sh)" >&2; exit 1; }
  [ "$(id -u)" = 0 ] || { echo "$1: needs root (namespaces)" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/run"
  cp -a "$build/run/." "$work/run/"
  export work
}

# Inside the namespaces: an Xvfb display, and a home and temporary folder of the
# run's own (the single-instance socket lives in the temporary folder).
own_display_and_home() {
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  read -r display <&3
  export DISPLAY=":$display"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export TMPDIR="$work/tmp"
  mkdir -p "$HOME" "$TMPDIR"
}

# Milliseconds from a second start with argument PROBE until the running client,
# whose output goes to $work/app.log, prints what it was handed (its loop ran).
hand_over_ms() {
  local t0
  t0=$(date +%s%N)
  timeout 60 ./app "$1" >/dev/null 2>&1 || true
  for _ in $(seq 1 3000); do grep -q "$1" "$work/app.log" && break; sleep 0.005; done
  echo $(( ($(date +%s%N) - t0) / 1000000 ))
}
