#!/usr/bin/env bash
# Sets up a fresh Debian machine and builds KOvRA into ./build.
# Usage: tools/build.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash tools/setup.sh

jobs="${KOVRA_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo
echo "Built the sample engine (build/engine/libkovra_engine.a), its tests and benchmarks."
