#!/usr/bin/env bash
# The CI stages after scripts/test.sh:
#   1. the library built with clang 16 and its thread-safety analysis, every
#      warning of it an error (build-clang): each lock's contract stated in
#      the annotations of sync/thread_annotations.h holds in every file of
#      the library (the Linux build's; the Windows files hold no lock); no
#      test run;
#   2. every test suite under AddressSanitizer with UBSan (build-asan);
#   3. the concurrency tests (threads, processes, the lock, the flood limit,
#      the collectors against real and scripted peers, the wire formats
#      they send, the journal and the delivery engine, the fork tests of
#      the engine and the journal included; not the engine's test whose
#      forked child calls exit() on a sender while its main thread logs on
#      into GoogleTest's globals being torn down) under ThreadSanitizer
#      (build-tsan), built with clang 16: the ThreadSanitizer of GCC 12 and
#      clang 14 takes a thread that a forked child starts on a stack its
#      parent's threads left for one it still counts ("dup thread with used
#      id");
#   4. a short pass of every fuzz target (fuzz/run, ULED_FUZZ_SECONDS each).
# LedDemo, the examples, the install tests and the benchmarks are left out of
# the sanitizer builds. The load tests run at a tenth of their size under
# AddressSanitizer and a quarter under ThreadSanitizer (ULED_STRESS_DIVISOR);
# scripts/test.sh runs them at full size.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
uled_install_packages "${ULED_BUILD_PACKAGES[@]}" "${ULED_FUZZ_PACKAGES[@]}"
uled_generate_locales

export ULED_STRESS_DIVISOR=${ULED_STRESS_DIVISOR:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# die_after_fork=0: the fork tests of deferred writing start a writer thread
# in the child of a process that has threads.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:die_after_fork=0}

sanitized_build() {  # DIR SANITIZER [CMAKE OPTIONS]
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DULED_SANITIZE="$2" "${@:3}" \
    -DULED_BUILD_DEMO=OFF -DULED_BUILD_BENCH=OFF -DULED_BUILD_EXAMPLES=OFF -DULED_INSTALL=OFF \
    -DULED_BUILD_TESTS=ON
  cmake --build "$1" -j2
}

stage() { echo; echo "==== $* ($(date +%T))"; }

stage "Clang thread-safety analysis: the library"
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" \
  -DULED_BUILD_TESTS=OFF -DULED_BUILD_DEMO=OFF -DULED_BUILD_BENCH=OFF -DULED_BUILD_EXAMPLES=OFF \
  -DULED_BUILD_TOOLS=OFF -DULED_INSTALL=OFF
cmake --build build-clang -j2 --target uled

stage "AddressSanitizer and UBSan: every test"
sanitized_build build-asan address
ctest --test-dir build-asan --output-on-failure -j2

stage "ThreadSanitizer: the concurrency tests"
sanitized_build build-tsan thread -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
ULED_STRESS_DIVISOR=${ULED_TSAN_STRESS_DIVISOR:-4} \
  ctest --test-dir build-tsan --output-on-failure -j2 \
  -R '^(stress|capture|processes|reentrant_lock|reader_gate|chunk_queue|log_def_list|rate_limit|follower|format_front|deferred|Collector|CollectorPeer|Loopback|SyslogWire|Journal)[./]|^Engine[.](Handler|Outage|CallingThread|Drop|FileQueue|ForkDoesNot|ForkedChildren)'

stage "Fuzz targets, ${ULED_FUZZ_SECONDS:-30} s each"
fuzz/run all "${ULED_FUZZ_SECONDS:-30}"

stage "done"
