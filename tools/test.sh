#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds KOvRA with its tests and runs them.
# Usage: tools/test.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh

jobs="${KOVRA_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# ThreadSanitizer: the engine and plug-in tests named Concurrent* (a suite
# or a test of that name: threads rendering, reading voice state, editing and
# requesting at once), in a build of their own with clang. Only the two test
# executables are built there; both link the plug-in's shared code, so JUCE
# is compiled once with the sanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKOVRA_SANITIZE=thread -DKOVRA_BUILD_BENCHMARKS=OFF -DKOVRA_BUILD_PLUGIN=ON
cmake --build build-tsan -j "$jobs" --target kovra_engine_tests kovra_plugin_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '(^|[./])Concurrent'

# Fuzz targets: built in build-fuzz with clang, ASan and UBSan (only the
# fuzzers and the code they link) and run once over their committed corpora,
# which hold every input that once crashed or hung them. tools/fuzz.sh fuzzes
# for longer.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKOVRA_BUILD_FUZZERS=ON -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz -j "$jobs" --target kovra_fuzzers
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
