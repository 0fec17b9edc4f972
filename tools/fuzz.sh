#!/usr/bin/env bash
# Builds the fuzz targets in build-asan (clang, ASan and UBSan) and fuzzes each
# one for a while, starting from its committed corpus in fuzz/corpus/<name>.
# Usage: tools/fuzz.sh [minutes per fuzzer, default 5] [fuzzer names...]
#   New inputs go to build-asan/fuzz-corpus/<name>, findings (crash-*,
#   timeout-*, oom-*, leak-*) to build-asan/findings/<name>/. Fix a finding,
#   then copy it into fuzz/corpus/<name>/ so that tools/test.sh runs it for
#   ever after. KOVRA_JOBS=N limits the build's parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

case "${1:-}" in
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

minutes="${1:-5}"
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -eq 0 ]; then
    echo "tools/fuzz.sh: minutes must be a whole number above 0 (try --help)" >&2
    exit 2
fi
shift || true

bash tools/setup.sh

jobs="${KOVRA_JOBS:-$(nproc)}"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKOVRA_SANITIZE=address,undefined -DKOVRA_BUILD_FUZZERS=ON \
    -DKOVRA_BUILD_TESTS=ON -DKOVRA_BUILD_HOST_TESTS=OFF -DKOVRA_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs" --target kovra_fuzzers

found=0
ran=0
while read -r name executable corpus; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    ran=$((ran + 1))
    work="build-asan/fuzz-corpus/$name"
    findings="build-asan/findings/$name"
    mkdir -p "$work" "$findings"
    echo "== fuzzing $name for $minutes minute(s)"
    if ! "$executable" -max_total_time=$((minutes * 60)) -timeout=5 -print_final_stats=1 \
            -artifact_prefix="$findings/" "$work" "$corpus"; then
        found=1
    fi
    if compgen -G "$findings/*" > /dev/null; then
        found=1
    fi
done < build-asan/fuzz/fuzzers.txt

if [ "$ran" -eq 0 ]; then
    echo "tools/fuzz.sh: no fuzzer named $* (see build-asan/fuzz/fuzzers.txt)" >&2
    exit 2
fi

if [ "$found" -ne 0 ]; then
    echo "Findings are in build-asan/findings/." >&2
    exit 1
fi
echo "No findings."
