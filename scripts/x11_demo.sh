# Runs LedDemo on a virtual X display and drives it with real mouse clicks
# and keys. Sourced by scripts/gui_smoke.sh and scripts/screenshot.sh.
#
# The Debian packages these functions need (imagemagick for screenshots only):
ULED_X11_PACKAGES=(xvfb xauth xdotool xclip openbox wmctrl x11-utils)
ULED_SCREENSHOT_PACKAGES=("${ULED_X11_PACKAGES[@]}" imagemagick)

# True when the commands that drive the demo are all there.
uled_x11_tools_present() {
  local t
  for t in xvfb-run Xvfb xauth xdotool xclip openbox wmctrl xwininfo; do
    command -v "$t" >/dev/null 2>&1 || return 1
  done
}

# Copies the program and its help file into a fresh directory, so that its
# log files go there; prints the directory.
uled_demo_sandbox() {
  local program=$1 dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/leddemo-x11-XXXXXX")
  cp "$program" "$dir/LedDemo"
  cp "$(dirname "$program")/oled.hlp" "$dir/oled.hlp"
  echo "$dir"
}

# The following run inside the virtual display (DISPLAY set).

# Starts the window manager and LedDemo from `dir`; sets DEMO_PID, WM_PID
# and WID (the window's id).
uled_demo_start() {
  local dir=$1
  openbox >/dev/null 2>&1 &
  WM_PID=$!
  sleep 1
  QT_QPA_PLATFORM=xcb "$dir/LedDemo" >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
  DEMO_PID=$!
  WID=""
  local i
  for i in $(seq 1 100); do
    WID=$(xdotool search --onlyvisible --name '^Orm Led DEMO$' 2>/dev/null | head -1 || true)
    [ -n "$WID" ] && break
    kill -0 "$DEMO_PID" 2>/dev/null || { echo "LedDemo ended before its window showed" >&2; cat "$dir/stderr.txt" >&2; return 1; }
    sleep 0.1
  done
  [ -n "$WID" ] || { echo "no LedDemo window" >&2; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1 || true
  sleep 0.5
}

# Clicks at (x, y) of the window's client area.
uled_demo_click() {
  xdotool mousemove --window "$WID" "$1" "$2" click 1
}

# The text of the log tab on show: clicks into its memo, selects all and
# copies it; prints the clipboard.
uled_demo_copy_memo() {
  uled_demo_click 350 300
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}

# Closes the window as its close button does and waits for the program to
# end; its exit code becomes the result.
uled_demo_close() {
  wmctrl -i -c "$WID"
  local i
  for i in $(seq 1 100); do
    kill -0 "$DEMO_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$DEMO_PID" 2>/dev/null; then
    echo "LedDemo did not end after the window was closed" >&2
    kill "$DEMO_PID" 2>/dev/null || true
    return 1
  fi
  local rc=0
  wait "$DEMO_PID" || rc=$?
  return $rc
}

uled_demo_stop_wm() {
  kill "$WM_PID" 2>/dev/null || true
  wait "$WM_PID" 2>/dev/null || true
}

# Reading the screen: the virtual display keeps its frame buffer in an XWD
# file in ULED_FB_DIR (Xvfb -fbdir); these read pixels from it.
uled_fb_file() { echo "$ULED_FB_DIR/Xvfb_screen0"; }

# Prints a checksum of the pixels of the rectangle (x, y, w, h) of the
# window's client area; equal checksums mean equal pictures.
uled_demo_region_sum() {
  local x=$1 y=$2 w=$3 h=$4 fb hdr wx wy
  fb=$(uled_fb_file)
  # XWD header fields, 32-bit big-endian: 0 header size, 11 bits per pixel,
  # 12 bytes per line, 19 colour count.
  read -r -a hdr < <(od -An -tu4 --endian=big -N 80 -w80 "$fb")
  local data=$((hdr[0] + hdr[19] * 12)) bpp=$((hdr[11] / 8)) bpl=${hdr[12]}
  # The client area's place on the screen.
  wx=$(xwininfo -id "$WID" | sed -n 's/^ *Absolute upper-left X: *//p')
  wy=$(xwininfo -id "$WID" | sed -n 's/^ *Absolute upper-left Y: *//p')
  local r
  for ((r = 0; r < h; r++)); do
    dd if="$fb" iflag=skip_bytes,count_bytes bs=64K status=none \
      skip=$((data + (wy + y + r) * bpl + (wx + x) * bpp)) count=$((w * bpp))
  done | md5sum | cut -d' ' -f1
}

# Moves the mouse where it shows no hover and no tooltip: the caption area
# of Panel1.
uled_demo_mouse_aside() {
  xdotool mousemove --window "$WID" 250 20
  sleep 0.2
}

# The text of a label, selected with the mouse from (x1, y) to (x2, y) and
# copied; prints the clipboard.
uled_demo_copy_label() {
  local x1=$1 x2=$2 y=$3
  printf '' | xclip -selection clipboard
  xdotool mousemove --window "$WID" "$x1" "$y" mousedown 1 mousemove --window "$WID" "$x2" "$y" mouseup 1
  xdotool key --clearmodifiers ctrl+c
  sleep 0.3
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}

# The outer part of a smoke script: finds or builds LedDemo, makes its
# sandbox and runs SCRIPT --inner SANDBOX FBDIR on a virtual display. With
# --no-install PROG it tests PROG and exits 77 when the X tools (or one of
# the EXTRA commands) are missing; otherwise it installs the tools and
# builds LedDemo first. Exits with the inner run's status.
#   uled_demo_smoke_run SCRIPT TITLE "EXTRA..." "$@"
uled_demo_smoke_run() {
  local script=$1 title=$2 extra=$3 program status=0 tool
  shift 3
  if [ "${1:-}" = "--no-install" ]; then
    program=$2
    local missing=""
    uled_x11_tools_present || missing="the X tools (${ULED_X11_PACKAGES[*]})"
    for tool in $extra; do command -v "$tool" >/dev/null 2>&1 || missing="${missing:+$missing, }$tool"; done
    if [ -n "$missing" ]; then
      echo "skipped: not installed: $missing"
      exit 77
    fi
  else
    . scripts/deps.sh
    uled_install_packages "${ULED_BUILD_PACKAGES[@]}" "${ULED_X11_PACKAGES[@]}"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j2 --target LedDemo
    program=build/demo/LedDemo
  fi
  local dir fbdir
  dir=$(uled_demo_sandbox "$program")
  fbdir=$(mktemp -d "${TMPDIR:-/tmp}/leddemo-fb-XXXXXX")
  # shellcheck disable=SC2064  # the paths are fixed now
  trap "rm -rf '$dir' '$fbdir'" EXIT
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $fbdir" bash "$script" --inner "$dir" "$fbdir" ||
    status=$?
  if [ $status -eq 0 ]; then echo "$title: passed"; else echo "$title: FAILED" >&2; fi
  exit $status
}
