#!/usr/bin/env bash
# Runs the Windows build of the updater under Wine, in the shared Wine
# session of the test run (tests/wine/wine_session.sh: a private prefix under
# the build tree and a private X server, made by the wine.prefix test).
#
#   run_wine_test.sh --state DIR --updater EXE --test-bin DIR case NAME
#
# Each case runs one scenario and checks what the test UI module reported.
# Exit code 77 (skipped) when Wine is not installed.
set -uo pipefail

state= updater= test_bin=
while [ $# -gt 0 ]; do
  case $1 in
    --state) state=$2; shift 2 ;;
    --updater) updater=$2; shift 2 ;;
    --test-bin) test_bin=$2; shift 2 ;;
    *) break ;;
  esac
done
mode=${1:-}
case_name=${2:-}

# The shared Wine session (prefix, X server, Wine server): ../../wine/wine_session.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../../wine/wine_session.sh"
wine_setup

set_dpi() {
  timeout -k 5 30 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
    /t REG_DWORD /d "$1" /f >/dev/null 2>>"$case_dir/wine.log" ||
    { echo "could not set the DPI to $1"; exit 1; }
}

failures=0
report=
expect() {  # expect KEY=VALUE: the report holds exactly that line
  if ! grep -qxF -- "$1" "$report" 2>/dev/null; then
    echo "FAILED: expected report line '$1', got '$(grep -F -- "${1%%=*}=" "$report" 2>/dev/null | head -1)'"
    failures=$((failures + 1))
  fi
}
expect_no_report() {
  if [ -e "$report" ]; then
    echo "FAILED: the UI module ran:"; cat "$report"
    failures=$((failures + 1))
  fi
}
expect_exit() {  # expect_exit WANTED ACTUAL
  if [ "$2" -ne "$1" ]; then
    echo "FAILED: exit code $2, wanted $1"
    [ "$2" -eq 124 ] && echo "(the run hit its time-out)"
    failures=$((failures + 1))
  fi
}

# Lays out a copy of the runnable folder: <case>/work/updater/updater.exe
# with data/app.so taken from $1 (none when empty).
lay_out() {
  rm -rf "$case_dir"
  work=$case_dir/work
  updater_dir=$work/updater
  mkdir -p "$updater_dir/data"
  cp "$updater" "$updater_dir/updater.exe"
  [ -n "$1" ] && cp "$test_bin/$1" "$updater_dir/data/app.so"
  report=$updater_dir/data/probe-report.txt
}

# Runs updater.exe from working folder $1 with the remaining arguments.
run_updater() {
  local cwd=$1; shift
  (cd "$cwd" && timeout -k 5 40 "$wine" "$updater_dir/updater.exe" "$@") \
    >>"$case_dir/wine.log" 2>&1
  rc=$?
}

check_window_lifecycle() {  # the full scenario of the test UI module at DPI $1
  local scale_num=$1 x y w h
  x=$((10 * scale_num / 96)) y=$((10 * scale_num / 96))
  w=$((1280 * scale_num / 96)) h=$((720 * scale_num / 96))
  expect "monitor_dpi=$scale_num"
  expect "param_size=${w}x${h}"
  expect "parent_client=${w}x${h}"
  expect "outer_at_first_frame=$x,$y,${w}x${h}"
  expect "client_at_first_frame=${w}x${h}"
  expect "view_at_first_frame=${w}x${h}"
  expect "frame_first=${w}x${h}"
  expect "title=quma_updater"
  expect "top_class=QUMA_UPDATER_WINDOW"
  expect "view_in_top=1"
  expect "entry_point="
  expect "argv_terminated=1"
  expect "assets_beside_exe=1"
  expect "icu_beside_exe=1"
  expect "top_exists_at_create=1"
  expect "visible_at_create=0"
  expect "visible_at_first_frame=0"
  expect "host_show_requests=1"
  expect "visible_after_host_show=0"
  expect "drag_area=0,-99"
  expect "drag_area_negative=-3,-99"
  expect "hit_left=-1,10"
  expect "hit_bottom_right=-1,17"
  expect "hit_drag=-1,2"
  expect "hit_centre=1,1"
  expect "unknown_method=-2,-99"
  expect "unknown_channel=-1"
  expect "show=0,1"
  expect "visible_after_allow=1"
  expect "centred_on_cursor_monitor=1"
  expect "client_after_resize=1000x600"
  expect "view_after_resize=1000x600"
  expect "frame_after_resize=1000x600"
  expect "destroyed=1"
}

run_case() {
  case_dir=$state/cases/$1
  [ -f "$updater" ] || { echo "missing $updater: build the updater_win target"; exit 1; }
  join_session
  case $1 in
    unit_tables)
      lay_out ""
      set_dpi 96
      (cd "$work" && timeout -k 5 40 "$wine" "$test_bin/updater_win_tests.exe" \
         "$(windows_path "$updater_dir/updater.exe")") 2>>"$case_dir/wine.log"
      expect_exit 0 $?
      ;;
    missing_ui_code)
      lay_out ""
      set_dpi 96
      run_updater "$work"
      expect_exit 1 "$rc"
      expect_no_report
      ;;
    missing_entry_point)
      lay_out probe_ui_no_entry.dll
      set_dpi 96
      run_updater "$work"
      expect_exit 1 "$rc"
      expect "no_entry_loaded=1"
      ;;
    view_refused)
      lay_out probe_ui.dll
      set_dpi 96
      run_updater "$work" --refuse-view
      expect_exit 1 "$rc"
      expect "refused=1"
      expect "visible_at_create=0"
      if grep -q '^frame_first=' "$report"; then echo "FAILED: a frame was drawn"; failures=$((failures + 1)); fi
      ;;
    no_arguments)
      lay_out probe_ui.dll
      set_dpi 96
      run_updater "$work"
      expect_exit 0 "$rc"
      expect "args=[]"
      check_window_lifecycle 96
      ;;
    arguments_utf8)
      lay_out probe_ui.dll
      set_dpi 96
      run_updater "$work" "with blank" 'say "hi"' "中文 text" "" 'back\slash'
      expect_exit 0 "$rc"
      expect 'args=["with blank","say \"hi\"","中文 text","","back\\slash"]'
      ;;
    other_working_folder)
      lay_out probe_ui.dll
      set_dpi 96
      # A decoy data\app.so in the working folder must not be taken.
      local elsewhere=$case_dir/elsewhere
      mkdir -p "$elsewhere/data"
      cp "$test_bin/probe_ui_no_entry.dll" "$elsewhere/data/app.so"
      run_updater "$elsewhere"
      expect_exit 0 "$rc"
      expect "args=[]"
      expect "assets_beside_exe=1"
      expect "destroyed=1"
      if [ -e "$elsewhere/data/probe-report.txt" ]; then
        echo "FAILED: the decoy in the working folder was loaded"; failures=$((failures + 1))
      fi
      ;;
    dpi_120 | dpi_144)
      local dpi=${1#dpi_}
      lay_out probe_ui.dll
      set_dpi "$dpi"
      run_updater "$work"
      set_dpi 96
      expect_exit 0 "$rc"
      check_window_lifecycle "$dpi"
      ;;
    *)
      echo "unknown case $1"; exit 2 ;;
  esac
  if [ "$failures" -gt 0 ]; then
    echo "--- report ---"; cat "$report" 2>/dev/null
    echo "--- wine output (tail) ---"; tail -20 "$case_dir/wine.log" 2>/dev/null
    exit 1
  fi
  echo "ok: $1"
}

case $mode in
  case) run_case "$case_name" ;;
  *) echo "usage: $0 --state DIR --updater EXE --test-bin DIR case NAME"; exit 2 ;;
esac
