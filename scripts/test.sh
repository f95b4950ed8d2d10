#!/usr/bin/env bash
# Builds uLed and LedDemo and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
uled_install_packages "${ULED_BUILD_PACKAGES[@]}"
uled_generate_locales
# Everything, asked for by name: a missing package stops the build instead of
# leaving a part out.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DULED_BUILD_TESTS=ON -DULED_BUILD_DEMO=ON -DULED_BUILD_BENCH=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
