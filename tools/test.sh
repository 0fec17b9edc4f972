#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds KOvRA with its tests and runs them.
# Usage: tools/test.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh --tests

jobs="${KOVRA_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
# Every test of the normal build, the host test and pluginval at strictness
# level 10 on both bundles included (tools/pluginval.sh, which builds the
# validator into build/pluginval the first time).
# On a clone without pluginval's sources beside it the pluginval tests are
# skipped, and CTest lists them as such; the reason is in their output.
ctest --test-dir build --output-on-failure -j "$jobs"
grep -m1 "^skipped: pluginval" build/Testing/Temporary/LastTest.log || true

# kovra_screenshots from a Release build, run once over every view: full
# optimisation turns up faults that the build above may hide (members used
# before they are constructed, say). Only that target is built there.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_BENCHMARKS=OFF
cmake --build build-release -j "$jobs" --target kovra_screenshots
bash tests/screenshots_run.sh build-release/tools/kovra_screenshots build-release/screenshots

# ThreadSanitizer: the engine, plug-in and editor tests named Concurrent* (a
# suite or a test of that name: threads rendering, reading voice state,
# editing and requesting at once, the editor opened and closed while the audio
# thread renders), in a build of their own with clang. Only the three test
# executables are built there; all link the plug-in's shared code, so JUCE is
# compiled once with the sanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKOVRA_SANITIZE=thread -DKOVRA_BUILD_BENCHMARKS=OFF -DKOVRA_BUILD_PLUGIN=ON
cmake --build build-tsan -j "$jobs" --target kovra_engine_tests kovra_plugin_tests kovra_ui_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '(^|[./])Concurrent'

# AddressSanitizer and UndefinedBehaviorSanitizer: one clang build in
# build-asan for the unit tests and the fuzz targets, so JUCE is compiled once
# for both (no benchmarks, no bundles, no host test). CTest runs the three
# unit-test executables there (engine, plug-in, editor) and each fuzz target
# once over its committed corpus, which holds every input that once crashed or
# hung it. tools/fuzz.sh fuzzes for longer. The end-to-end test in a real
# window runs there too (it links the same shared code), with leak checking.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKOVRA_SANITIZE=address,undefined -DKOVRA_BUILD_FUZZERS=ON \
    -DKOVRA_BUILD_TESTS=ON -DKOVRA_BUILD_HOST_TESTS=OFF -DKOVRA_BUILD_E2E_TESTS=ON -DKOVRA_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs" --target kovra_engine_tests kovra_plugin_tests kovra_ui_tests kovra_e2e_tests kovra_fuzzers
ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
