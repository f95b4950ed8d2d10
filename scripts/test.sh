#!/usr/bin/env bash
# Builds uLed and LedDemo and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
uled_install_packages "${ULED_BUILD_PACKAGES[@]}"
uled_generate_locales
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2
