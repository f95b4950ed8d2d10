#!/usr/bin/env bash
# Builds uLed and LedDemo and starts LedDemo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
uled_install_packages "${ULED_BUILD_PACKAGES[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DULED_BUILD_DEMO=ON
cmake --build build -j2 --target LedDemo
exec build/demo/LedDemo "$@"
