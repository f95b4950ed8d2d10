#!/usr/bin/env bash
# Takes docs/leddemo.png: LedDemo on a virtual X display (Xvfb) with a window
# manager, both generators started and the Global.log tab refreshed.
#
#   bash scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/x11_demo.sh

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

out=${1:-docs/leddemo.png}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
. scripts/deps.sh
uled_install_packages "${ULED_BUILD_PACKAGES[@]}" "${ULED_SCREENSHOT_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target LedDemo
dir=$(uled_demo_sandbox build/demo/LedDemo)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$(dirname "$out")"
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/screenshot.sh --inner "$dir" "$out"
echo "screenshot: $out"
