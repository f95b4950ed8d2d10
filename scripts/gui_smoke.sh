#!/usr/bin/env bash
# Smoke test of LedDemo as a person uses it: on a virtual X display (Xvfb)
# it clicks Start of generator 1, reads the log tab through the clipboard
# until the generator's lines show, and closes the window.
#
#   bash scripts/gui_smoke.sh                    builds LedDemo, installs the X tools
#   bash scripts/gui_smoke.sh --no-install PROG  tests PROG; exit 77 without the X tools
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x11_demo.sh

if [ "${1:-}" = "--inner" ]; then
  dir=$2
  uled_demo_start "$dir"
  # sbStart1 sits at (16, 40), 65 x 22, in the window's client area.
  uled_demo_click 48 51
  text=""
  for i in $(seq 1 15); do
    sleep 1
    text=$(uled_demo_copy_memo)
    case "$text" in *"Thread1"*"Some event 1"*) break ;; esac
  done
  status=0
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

if [ "${1:-}" = "--no-install" ]; then
  program=$2
  if ! uled_x11_tools_present; then
    echo "skipped: the X tools (${ULED_X11_PACKAGES[*]}) are not installed"
    exit 77
  fi
else
  . scripts/deps.sh
  uled_install_packages "${ULED_BUILD_PACKAGES[@]}" "${ULED_X11_PACKAGES[@]}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j2 --target LedDemo
  program=build/demo/LedDemo
fi

dir=$(uled_demo_sandbox "$program")
trap 'rm -rf "$dir"' EXIT
status=0
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/gui_smoke.sh --inner "$dir" || status=$?
if [ $status -eq 0 ]; then echo "gui smoke: passed"; else echo "gui smoke: FAILED" >&2; fi
exit $status
