#!/usr/bin/env bash
# Smoke test of LedDemo as a person uses it: on a virtual X display (Xvfb)
# it clicks Start of generator 1, then Start of generator 2, whose own log
# file cannot be written, and sees generator 2 read Start again with the
# reason in its label while generator 1 goes on; it reads the log tab
# through the clipboard until generator 1's lines show, and closes the
# window.
#
#   bash scripts/gui_smoke.sh                    builds LedDemo, installs the X tools
#   bash scripts/gui_smoke.sh --no-install PROG  tests PROG; exit 77 without the X tools
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x11_demo.sh

if [ "${1:-}" = "--inner" ]; then
  dir=$2
  export ULED_FB_DIR=$3
  # Generator 2's own log cannot be written: a directory has its name.
  mkdir "$dir/Thread2.log"
  uled_demo_start "$dir"
  status=0

  # The buttons sit at (16, 40) in Panel1 and in Panel2 (348, 0), 65 x 22;
  # the labels at (16, 88), 305 x 13. Pictures of them tell their state.
  button1="16 40 65 22" button2="364 40 65 22" label1="16 88 305 13" label2="364 88 305 13"
  uled_demo_mouse_aside
  start_look=$(uled_demo_region_sum $button1)
  hidden_label=$(uled_demo_region_sum $label2)
  if [ "$(uled_demo_region_sum $button2)" != "$start_look" ]; then
    echo "the two Start buttons look different" >&2
    status=1
  fi
  uled_demo_click 48 51
  uled_demo_mouse_aside
  stop_look=$(uled_demo_region_sum $button1)
  processing_label=$(uled_demo_region_sum $label1)
  if [ "$stop_look" = "$start_look" ] || [ "$processing_label" = "$hidden_label" ]; then
    echo "generator 1 did not show Stop and Processing ..." >&2
    status=1
  fi

  # Generator 2 fails on its first event: within 2 s its button reads
  # Start again and its label shows something other than Processing ...
  uled_demo_click 396 51
  clicked=$(date +%s%N)
  uled_demo_mouse_aside
  failed_after=""
  while :; do
    elapsed=$((($(date +%s%N) - clicked) / 1000000))
    look=$(uled_demo_region_sum $button2)
    label=$(uled_demo_region_sum $label2)
    if [ "$look" = "$start_look" ] && [ "$label" != "$hidden_label" ] && [ "$label" != "$processing_label" ]; then
      failed_after=$elapsed
      break
    fi
    [ "$elapsed" -gt 2000 ] && break
    sleep 0.05
  done
  if [ -n "$failed_after" ] && [ "$failed_after" -le 2000 ]; then
    echo "generator 2 read Start again, with a message in its label, ${failed_after} ms after its Start"
  else
    echo "generator 2 did not read Start again with a message within 2 s${failed_after:+ (it took $failed_after ms)}" >&2
    status=1
  fi
  reason=$(uled_demo_copy_label 365 668 94)
  uled_demo_mouse_aside
  case "$reason" in
    *"Can't write to log file"*) echo "its label: $reason" ;;
    *) echo "its label does not give the reason; it reads: $reason" >&2; status=1 ;;
  esac
  # Generator 1 goes on.
  events1=$(wc -l <"$dir/Thread1.log" 2>/dev/null || echo 0)
  sleep 2.2
  events1_later=$(wc -l <"$dir/Thread1.log" 2>/dev/null || echo 0)
  if [ "$events1_later" -ge $((events1 + 2)) ] && [ "$(uled_demo_region_sum $button1)" = "$stop_look" ]; then
    echo "generator 1 goes on: $events1 events, then $events1_later"
  else
    echo "generator 1 stopped with generator 2: $events1 events, then $events1_later" >&2
    status=1
  fi

  text=""
  for i in $(seq 1 15); do
    sleep 1
    text=$(uled_demo_copy_memo)
    case "$text" in *"Thread1"*"Some event 1"*) break ;; esac
  done
  case "$text" in
    *"Thread1"*"Some event 1"*) echo "the Global.log tab shows the generator's lines:"; printf '%s\n' "$text" | head -3 ;;
    *) echo "the log tab never showed the generator's lines; it showed:" >&2; printf '%s\n' "$text" >&2; status=1 ;;
  esac
  lines_before=$(wc -l <"$dir/Global.log" 2>/dev/null || echo 0)
  if uled_demo_close; then
    echo "the window closed and LedDemo ended with exit code 0"
  else
    echo "LedDemo did not end cleanly" >&2
    cat "$dir/stderr.txt" >&2
    status=1
  fi
  # The generator has ended: nothing is written any more.
  lines_after=$(wc -l <"$dir/Global.log" 2>/dev/null || echo 0)
  sleep 1.5
  lines_later=$(wc -l <"$dir/Global.log" 2>/dev/null || echo 0)
  if [ "$lines_after" != "$lines_later" ] || [ "$lines_before" -lt 1 ]; then
    echo "Global.log: $lines_before lines at the close, $lines_after at the end, $lines_later later" >&2
    status=1
  fi
  uled_demo_stop_wm
  exit $status
fi

uled_demo_smoke_run scripts/gui_smoke.sh "gui smoke" "" "$@"
