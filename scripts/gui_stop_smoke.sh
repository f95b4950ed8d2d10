#!/usr/bin/env bash
# Stop while another process holds a generator's file: on a virtual X display
# (Xvfb) it clicks Start of generator 1, takes an exclusive flock on
# Thread1.log for 6 s once the generator has written a line, waits until the
# generator is caught in a write, and clicks Stop. The button must read Start
# again while the lock is still held (a window that waited for the write
# could not repaint before the lock's end); after the lock is released, the
# write under way ends in the background with its one line, and nothing
# follows it.
#
#   bash scripts/gui_stop_smoke.sh                    builds LedDemo, installs the X tools
#   bash scripts/gui_stop_smoke.sh --no-install PROG  tests PROG; exit 77 without the X tools
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x11_demo.sh

# Lines of generator 1 in a file.
thread1_lines() { grep -c 'Thread1' "$1" 2>/dev/null || true; }

if [ "${1:-}" = "--inner" ]; then
  dir=$2
  export ULED_FB_DIR=$3
  uled_demo_start "$dir"
  status=0

  # Generator 1's button sits at (16, 40), 65 x 22; its label at (16, 88).
  button1="16 40 65 22" label1="16 88 305 13"
  uled_demo_mouse_aside
  start_look=$(uled_demo_region_sum $button1)
  hidden_label=$(uled_demo_region_sum $label1)
  uled_demo_click 48 51
  uled_demo_mouse_aside
  for _ in $(seq 1 50); do
    [ "$(thread1_lines "$dir/Thread1.log")" -ge 1 ] && break
    sleep 0.1
  done
  if [ "$(thread1_lines "$dir/Thread1.log")" -lt 1 ]; then
    echo "generator 1 wrote nothing" >&2
    uled_demo_close || true
    uled_demo_stop_wm
    exit 1
  fi

  flock -x "$dir/Thread1.log" sleep 6 &
  holder=$!
  # Caught in a write: Global.log, written first, has an event of generator 1
  # that Thread1.log has not.
  caught=""
  for _ in $(seq 1 40); do
    if [ "$(thread1_lines "$dir/Global.log")" -gt "$(thread1_lines "$dir/Thread1.log")" ]; then
      caught=yes
      break
    fi
    sleep 0.1
  done
  if [ -z "$caught" ]; then
    echo "generator 1 was never caught in a write by the held lock" >&2
    status=1
  fi

  written=$(thread1_lines "$dir/Thread1.log")
  uled_demo_click 48 51
  clicked=$(date +%s%N)
  # Away from the button, which looks different under the mouse.
  xdotool mousemove --window "$WID" 250 20
  stopped_after=""
  while kill -0 "$holder" 2>/dev/null; do
    if [ "$(uled_demo_region_sum $button1)" = "$start_look" ]; then
      stopped_after=$((($(date +%s%N) - clicked) / 1000000))
      break
    fi
    sleep 0.02
  done
  if [ -n "$stopped_after" ] && kill -0 "$holder" 2>/dev/null; then
    echo "Stop took effect ${stopped_after} ms after the click, while the lock was still held"
  else
    echo "the button did not read Start again before the lock was released" >&2
    status=1
  fi
  uled_demo_mouse_aside
  if [ "$(uled_demo_region_sum $label1)" != "$hidden_label" ]; then
    echo "generator 1's label still shows after Stop" >&2
    status=1
  fi

  # The write under way ends in the background once the lock is gone: its
  # one line, then nothing more, and the window shows nothing of it.
  wait "$holder" || true
  sleep 1.5
  after_release=$(thread1_lines "$dir/Thread1.log")
  sleep 2
  later=$(thread1_lines "$dir/Thread1.log")
  if [ "$after_release" -eq $((written + 1)) ] && [ "$later" -eq "$after_release" ]; then
    echo "Thread1.log: $written lines at the Stop, $after_release once the lock was released, $later later"
  else
    echo "Thread1.log: $written lines at the Stop, $after_release once the lock was released, $later later" >&2
    status=1
  fi
  uled_demo_mouse_aside
  if [ "$(uled_demo_region_sum $button1)" != "$start_look" ] || [ "$(uled_demo_region_sum $label1)" != "$hidden_label" ]; then
    echo "the window showed something of the stopped generator" >&2
    status=1
  fi

  if ! uled_demo_close; then
    echo "LedDemo did not end cleanly" >&2
    cat "$dir/stderr.txt" >&2
    status=1
  fi
  uled_demo_stop_wm
  exit $status
fi

uled_demo_smoke_run scripts/gui_stop_smoke.sh "gui stop smoke" "flock" "$@"
