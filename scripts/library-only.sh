#!/usr/bin/env bash
# The library as a user without Qt, Google Benchmark, spdlog or GoogleTest
# gets it: a default configure (which must leave those parts out and say so),
# build and install into a scratch prefix, then the README's first program
# built against that prefix with find_package(uled) and with the README's
# pkg-config line, run, and its log line checked.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
uled_install_packages cmake ninja-build g++ pkg-config libfmt-dev libssl-dev

src=$PWD
work=$PWD/${ULED_LIBRARY_ONLY_DIR:-build-library-only}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "library-only: $*" >&2; exit 1; }

# ---- configure as on a machine without the optional packages ---------------
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON | tee "$work/configure.log"
for skipped in "LedDemo skipped" "benchmarks skipped" "test suites skipped"; do
  grep -q "uLed: $skipped" "$work/configure.log" || fail "configure did not say '$skipped'"
done
cmake --build "$work/build" -j2
cmake --install "$work/build" --prefix "$work/prefix"
for file in bin/ledlog bin/ledtail include/uled/uLed.h; do
  [ -e "$work/prefix/$file" ] || fail "$file was not installed"
done
for file in bin/LedDemo bin/oled.hlp; do
  [ ! -e "$work/prefix/$file" ] || fail "$file was installed by a build without the demo"
done

# ---- the README's first program ---------------------------------------------
# Its code is the indented block under "## A first program".
mkdir -p "$work/first"
awk '/^## A first program/ {in_section = 1; next}
     in_section && /^## / {exit}
     in_section && /^    / {print substr($0, 5); started = 1; next}
     in_section && started && /^$/ {print; next}
     in_section && started {exit}' README.md > "$work/first/main.cpp"
grep -q "ULED_INFO" "$work/first/main.cpp" || fail "no program found in the README"
pc_line=$(grep -o '`c++ [^`]*pkg-config --cflags --libs uled[^`]*`' README.md | head -n 1 | tr -d '`')
[ -n "$pc_line" ] || fail "no pkg-config line found in the README"

# check_log FILE: the program ran with the arguments "a b" and wrote its lines.
check_log() {
  [ -f "$1" ] || fail "$1 was not written"
  grep -q " 6 main .* : started with 2 arguments"$'\r'"$" "$1" || fail "$1 lacks the INFO line: $(cat "$1")"
  grep -q " 7 main .* : argument 2: b"$'\r'"$" "$1" || fail "$1 lacks the DEBUG line: $(cat "$1")"
}

# find_package(uled), as the README says.
mkdir -p "$work/first/cmake"
cat > "$work/first/cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(first LANGUAGES CXX)
find_package(uled REQUIRED)
add_executable(my_program $work/first/main.cpp)
target_link_libraries(my_program PRIVATE uled::uled)
CMAKE
cmake -S "$work/first/cmake" -B "$work/first/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_PREFIX_PATH=$work/prefix"
cmake --build "$work/first/cmake-build"
"$work/first/cmake-build/my_program" a b
check_log "$work/first/cmake-build/my_program.log"

# pkg-config, with the README's line as it stands (it writes a.out).
mkdir -p "$work/first/pc"
(
  cd "$work/first/pc"
  cp ../main.cpp .
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name uled.pc)")
  eval "$pc_line"
)
"$work/first/pc/a.out" a b
check_log "$work/first/pc/a.out.log"
echo "library-only: configured without the optional packages, installed, and the README's program" \
  "built both ways and run"
