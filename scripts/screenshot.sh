#!/usr/bin/env bash
# Takes docs/leddemo.png: LedDemo on a virtual X display (Xvfb) with a window
# manager, both generators started and the Global.log tab refreshed. With
# --findings, docs/leddemo-findings.png instead: an ini text with mistakes
# typed in and applied, the findings listed under it.
#
#   bash scripts/screenshot.sh [--findings] [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x11_demo.sh

if [ "${1:-}" = "--inner-findings" ]; then
  dir=$2
  out=$3
  uled_demo_start "$dir"
  uled_demo_click 350 300  # into the ini text
  xdotool key --clearmodifiers ctrl+End Return
  for line in '[Log-Typo]' 'FileName=typo.log' 'Levle=ERR' 'Levels=ERROR,WARNING' 'Rotate=Dayly' \
    '[Logs-Extra]' '[Log-Proc]' 'Path=/proc/leddemo' 'FileName=p.log'; do
    xdotool type --delay 5 "$line"
    xdotool key --clearmodifiers Return
  done
  xdotool key --clearmodifiers ctrl+Return
  sleep 1
  uled_demo_mouse_aside
  import -window "$WID" -frame "$out"
  uled_demo_close
  uled_demo_stop_wm
  exit 0
fi

if [ "${1:-}" = "--inner" ]; then
  dir=$2
  out=$3
  uled_demo_start "$dir"
  uled_demo_click 48 51    # Start of generator 1
  sleep 0.5
  uled_demo_click 396 51   # Start of generator 2
  # Wait for the second refresh, so the tab holds a few lines.
  sleep 4.6
  import -window "$WID" -frame "$out"
  uled_demo_close
  uled_demo_stop_wm
  exit 0
fi

mode=--inner
default=docs/leddemo.png
if [ "${1:-}" = "--findings" ]; then
  mode=--inner-findings
  default=docs/leddemo-findings.png
  shift
fi
out=${1:-$default}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
. scripts/deps.sh
uled_install_packages "${ULED_BUILD_PACKAGES[@]}" "${ULED_SCREENSHOT_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target LedDemo
dir=$(uled_demo_sandbox build/demo/LedDemo)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$(dirname "$out")"
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/screenshot.sh "$mode" "$dir" "$out"
echo "screenshot: $out"
