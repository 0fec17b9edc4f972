#!/usr/bin/env bash
# Sets up a fresh Debian machine and builds KOvRA into ./build: the VST3, LV2
# and Standalone, the tools, tests and benchmarks.
# Usage: tools/build.sh [--run]
#   --run   start the Standalone once the build is done
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

run=0
for arg in "$@"; do
    case "$arg" in
        --run) run=1 ;;
        -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "tools/build.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
    esac
done

bash tools/setup.sh

jobs="${KOVRA_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

artefacts="build/plugin/kovra_plugin_artefacts/RelWithDebInfo"
echo
echo "Built KOvRA:"
echo "  VST3:       $root/$artefacts/VST3/KOvRA.vst3"
echo "  LV2:        $root/$artefacts/LV2/KOvRA.lv2"
echo "  Standalone: $root/$artefacts/Standalone/KOvRA"
echo
echo "Install for this user:"
echo "  mkdir -p ~/.vst3 ~/.lv2"
echo "  cp -r $artefacts/VST3/KOvRA.vst3 ~/.vst3/"
echo "  cp -r $artefacts/LV2/KOvRA.lv2 ~/.lv2/"
echo "Start the Standalone: $artefacts/Standalone/KOvRA (or: bash tools/build.sh --run)"

if [ "$run" -eq 1 ]; then
    exec "$root/$artefacts/Standalone/KOvRA"
fi
