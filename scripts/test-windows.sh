#!/usr/bin/env bash
# Cross-builds uLed and its tests for 64-bit Windows with mingw-w64 and runs
# the tests under Wine, headless, in a Wine prefix of the build's own.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

# The posix thread model of the cross compiler (std::thread needs it), the
# 64-bit Wine alone, GoogleTest's sources to build for the target, and {fmt}'s
# headers, which the Windows build uses header-only. The collector tests send
# to an rsyslogd on this machine (rsyslog, rsyslog-relp), started by a
# fixture program built with this machine's g++.
ULED_WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix wine64 wine googletest libfmt-dev
  g++ rsyslog rsyslog-relp)
uled_install_packages "${ULED_WINDOWS_PACKAGES[@]}"

BUILD=build-win
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
cmake --build "$BUILD" -j2

# The same settings as the build's test emulator (cmake/mingw-w64-x86_64.cmake).
export WINEPREFIX="$PWD/$BUILD/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Create the prefix once, before tests run side by side in it. Then one
# server and Wine's own background programs stay up for the whole run, started
# here with their output in a log: started by a test, they would keep its
# output pipe open and ctest would wait for them. All are ended at the end.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  wineboot -i >"$BUILD/wineboot.log" 2>&1 || { cat "$BUILD/wineboot.log"; exit 1; }
  wineserver -w
fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot </dev/null >>"$BUILD/wineboot.log" 2>&1

# ctest lists each program's tests by running it under Wine first. A Wine
# that has just made its prefix may fail to start one of them, with no
# output ("Error running test executable"): then, and only then, the run is
# made once more; a test that fails fails the stage as it is.
if ! ctest --test-dir "$BUILD" --output-on-failure -j2 2>&1 | tee "$BUILD/ctest.log"; then
  if grep -q "Error running test executable" "$BUILD/ctest.log" && ! grep -q "tests failed out of" "$BUILD/ctest.log"; then
    echo "Wine failed to start a test program while its tests were listed: once more"
    ctest --test-dir "$BUILD" --output-on-failure -j2
  else
    exit 1
  fi
fi
