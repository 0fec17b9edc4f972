#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking KOvRA
# need. Quick when everything is there: it asks dpkg first and calls apt-get
# (with one update) only for what is missing.
# Usage: tools/setup.sh [--tests]
#   --tests   also what only the tests use: Ardour 7, in which the host test
#             runs the plug-in (80 packages on a fresh Debian 12: about
#             65 MB to download, 250 MB installed)
set -euo pipefail

with_tests=0
for arg in "$@"; do
    case "$arg" in
        --tests) with_tests=1 ;;
        -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "tools/setup.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
    esac
done

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache git python3
    # JUCE and the libraries its modules link on Linux
    juce-modules-source libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libflac-dev libvorbis-dev libogg-dev
    # the LV2 core vocabulary (lv2.ttl and friends): JUCE's LV2 host needs its plug-in class
    # hierarchy to see that the LV2 is an instrument
    lv2-dev
    # the editor's embedded typefaces
    fonts-inter fonts-symbola
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev lame
    # the Standalone's and the editors' windows under a virtual display
    xvfb xauth x11-utils
    # real mouse clicks and key presses in the end-to-end test's window
    xdotool
    # pluginval, built from the shared tools by tools/pluginval.sh (its build
    # script installs this too, but without an apt-get update first)
    ladspa-sdk
    # the ThreadSanitizer stage of tools/test.sh (clang with its sanitizer runtimes)
    clang libclang-rt-14-dev
)

if [ "$with_tests" -eq 1 ]; then
    # Ardour 7 with ardour7-lua, which runs a session without a window or a
    # sound card: the host test's Ardour sessions
    packages+=(ardour)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
