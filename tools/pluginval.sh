#!/usr/bin/env bash
# Validates the built plug-in with pluginval, the open-source plug-in validator
# (GPLv3; its source archive and build script come with the shared tools, not
# with this repository): strictness level 10, GUI tests included, once per
# seed, the VST3 by its bundle and the LV2 by its URI from ~/.lv2 of a
# temporary HOME, under a virtual X display that this script starts. Any
# failure makes it fail. Without pluginval's sources beside the repository
# (and none named) it validates nothing and exits with 77, "skipped".
#
# Usage: tools/pluginval.sh [options] [VST3|LV2 ...]     (default: both)
#   --build DIR     the project's build folder (default: build); pluginval is
#                   built once into DIR/pluginval, again only when its sources
#                   change, and the logs go to DIR/pluginval/logs
#   --vst3 PATH     the VST3 bundle (default: the one under DIR)
#   --lv2 PATH      the LV2 bundle (default: the one under DIR)
#   --source DIR    pluginval's build script and archive (default: the shared
#                   tools beside the repository, or $KOVRA_PLUGINVAL_SOURCE)
#   --seeds "A B"   pluginval's random seeds (default: $KOVRA_PLUGINVAL_SEEDS,
#                   else "1 42 1806")
#   --build-only    build pluginval if needed, validate nothing
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build="$root/build"
vst3=""
lv2=""
source_dir="${KOVRA_PLUGINVAL_SOURCE:-}"
seeds="${KOVRA_PLUGINVAL_SEEDS:-1 42 1806}"
build_only=0
formats=()

while (($#)); do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --vst3) vst3="$2"; shift 2 ;;
        --lv2) lv2="$2"; shift 2 ;;
        --source) source_dir="$2"; shift 2 ;;
        --seeds) seeds="$2"; shift 2 ;;
        --build-only) build_only=1; shift ;;
        VST3|LV2) formats+=("$1"); shift ;;
        -h|--help) sed -n '2,/^set -e/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
done
((${#formats[@]})) || formats=(VST3 LV2)
build="$(mkdir -p "$build" && cd "$build" && pwd)"

# The shared tools lie beside the repository (as in CI), or beside the folder
# that holds it (a worktree in a sub-folder). A clone without them has
# nothing to validate with: that is a skip (exit 77, CTest's skip code), not a
# failure. A folder named with --source or KOVRA_PLUGINVAL_SOURCE must hold
# the script.
if [ -z "$source_dir" ]; then
    for candidate in "$root/../shared/tools/pluginval" "$root/../../shared/tools/pluginval"; do
        if [ -f "$candidate/build.sh" ]; then source_dir="$candidate"; break; fi
    done
    if [ -z "$source_dir" ]; then
        echo "skipped: pluginval's build script not found (looked beside the repository for shared/tools/pluginval)"
        exit 77
    fi
fi
if [ ! -f "$source_dir/build.sh" ]; then
    echo "pluginval's build script not found in $source_dir" >&2
    exit 1
fi

# Built once; built again when the script, the archive it builds from or the
# mending of JUCE change. It builds on Debian's JUCE with the message manager's
# lock mended as the plug-in's is (cmake/MendJUCE.cmake): JUCE's VST3 host
# takes that lock for every parameter text it reads, and with Debian's lock
# pluginval's own process hangs or aborts now and then in its parameter tests
# on a loaded machine. A JUCE package of our own, found first through
# CMAKE_PREFIX_PATH, loads Debian's and then mends it.
out="$build/pluginval"
stamp="$out/sources.sha256"
sources="$(cd "$source_dir" && sha256sum build.sh pluginval-src.tar.gz; cd "$root/cmake" && sha256sum MendJUCE.cmake)"
binary="$(find "$out/obj" -type f -name pluginval -perm -u+x 2>/dev/null | head -n1 || true)"

if [ -z "$binary" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$sources" ]; then
    echo "Building pluginval into $out"
    rm -rf "$out/obj" "$out/src" "$out/juce" "$stamp"
    debian_juce=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
    mkdir -p "$out/juce/lib/cmake/JUCE-7.0.5"
    cp "$debian_juce/JUCEConfigVersion.cmake" "$out/juce/lib/cmake/JUCE-7.0.5/"
    printf '%s\n' "include(\"$debian_juce/JUCEConfig.cmake\")" \
                  "include(\"$root/cmake/MendJUCE.cmake\")" \
                  "kovra_mend_juce()" > "$out/juce/lib/cmake/JUCE-7.0.5/JUCEConfig.cmake"
    launcher=(env "CMAKE_PREFIX_PATH=$out/juce")
    if command -v ccache > /dev/null; then
        launcher+=(CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
                  "CCACHE_BASEDIR=$out" CCACHE_NOHASHDIR=1)
    fi
    binary="$("${launcher[@]}" bash "$source_dir/build.sh" "$out" | tail -n1)" || binary=""
    [ -n "$binary" ] && [ -x "$binary" ] || { echo "pluginval did not build (see $out/build.log)" >&2; exit 1; }
    printf '%s\n' "$sources" > "$stamp"
fi
echo "pluginval: $binary"
((build_only)) && exit 0

artefacts() { find "$build/plugin" -path "*_artefacts/*/$1" -prune -print 2>/dev/null | head -n1 || true; }
[ -n "$vst3" ] || vst3="$(artefacts VST3/KOvRA.vst3)"
[ -n "$lv2" ] || lv2="$(artefacts LV2/KOvRA.lv2)"

work="$(mktemp -d /tmp/kovra_pluginval_XXXXXX)"
xvfb_pid=""
record=/dev/shm/QuorvaneSharedState
record_existed=0
[ -e "$record" ] && record_existed=1

cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
    # The plug-in creates the companion's record and never removes it; one
    # that only this run created is removed, since no companion waits for it.
    ((record_existed)) || rm -f "$record"
}
trap cleanup EXIT

# A virtual display of our own: Xvfb picks a free display number and writes
# it to the file once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' < "$work/display")"

# pluginval also reads its options from the environment (SKIP_GUI_TESTS=1 and
# so on); none of those may change what is validated here. Its own settings
# and the plug-in's go to a temporary HOME.
pluginval_env=(env -u STRICTNESS_LEVEL -u RANDOM_SEED -u TIMEOUT_MS -u VERBOSE -u SKIP_GUI_TESTS -u DATA_FILE
               -u OUTPUT_DIR -u OUTPUT_FILENAME -u REPEAT -u RANDOMISE -u SAMPLE_RATES -u BLOCK_SIZES
               -u VST3VALIDATOR -u DISABLED_TESTS "HOME=$work/home")
mkdir -p "$work/home/.lv2" "$build/pluginval/logs"

failed=0
for format in "${formats[@]}"; do
    if [ "$format" = VST3 ]; then
        target="$vst3"
        [ -d "$target" ] || { echo "no VST3 bundle at '$target'" >&2; failed=1; continue; }
    else
        [ -f "$lv2/manifest.ttl" ] || { echo "no LV2 bundle at '$lv2'" >&2; failed=1; continue; }
        # JUCE's LV2 host finds plug-ins only in ~/.lv2 and the system folders.
        rm -rf "$work/home/.lv2/$(basename "$lv2")"
        cp -r "$lv2" "$work/home/.lv2/"
        # The URI is the subject of "a lv2:Plugin" in the manifest.
        target="$(awk '/^<[^>]*>$/ { subject = substr ($0, 2, length ($0) - 2); next }
                       /^[ \t]*a lv2:Plugin/ && subject != "" { print subject; exit }
                       { subject = "" }' "$lv2/manifest.ttl")"
        [ -n "$target" ] || { echo "no plug-in URI in $lv2/manifest.ttl" >&2; failed=1; continue; }
    fi

    for seed in $seeds; do
        log="$build/pluginval/logs/$format-seed-$seed.log"
        start=$SECONDS
        status=0
        "${pluginval_env[@]}" "$binary" --strictness-level 10 --random-seed "$seed" --validate "$target" > "$log" 2>&1 || status=$?

        # The editor tests must have run, not been skipped.
        if ((status == 0)) && ! grep -q "Completed tests in pluginval / Editor$" "$log"; then
            echo "the editor tests did not run" >> "$log"
            status=1
        fi

        if ((status == 0)); then
            echo "pluginval level 10, $format, seed $seed: passed ($((SECONDS - start)) s)"
        else
            echo "pluginval level 10, $format, seed $seed: FAILED (exit $status, $((SECONDS - start)) s); log $log:"
            cat "$log"
            failed=1
        fi
    done
done

exit "$failed"
