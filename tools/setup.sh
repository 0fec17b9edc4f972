#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking KOvRA
# need. Quick when everything is there: it asks dpkg first and calls apt-get
# (with one update) only for what is missing.
# Usage: tools/setup.sh [--tests]
#   --tests   also what only the tests use: Ardour 7, in which the host test
#             runs the plug-in (80 packages on a fresh Debian 12: about
#             65 MB to download, 250 MB installed)
# While another package manager holds its lock (on a freshly booted machine
# often unattended-upgrades), it waits for up to $KOVRA_APT_LOCK_TIMEOUT
# seconds (default 300), then stops with a message saying so.
set -euo pipefail

with_tests=0
for arg in "$@"; do
    case "$arg" in
        --tests) with_tests=1 ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
    # the tests' format check (tools/check_format.sh)
    clang-format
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
    # a JACK server on the dummy driver, for the Standalone's own test
    # (its output recorded without a sound card)
    packages+=(jackd2)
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

lock_timeout="${KOVRA_APT_LOCK_TIMEOUT:-300}"
[[ "$lock_timeout" =~ ^[0-9]+$ ]] || { echo "tools/setup.sh: KOVRA_APT_LOCK_TIMEOUT must be a number of seconds" >&2; exit 2; }
lock_deadline=$((SECONDS + lock_timeout))
apt_log="$(mktemp)"
trap 'rm -f "$apt_log"' EXIT

# apt-get with the wait for the package manager's locks: apt-get itself waits
# for dpkg's lock (DPkg::Lock::Timeout), but `apt-get update` fails at once
# while another update holds the package lists' lock, so a call that failed
# only for a lock is repeated until the deadline.
apt_get() {
    local status said=0
    while :; do
        status=0
        { $sudo apt-get -o "DPkg::Lock::Timeout=$((lock_deadline > SECONDS ? lock_deadline - SECONDS : 0))" "$@" \
              2>&1 1>&3 | tee "$apt_log" >&2; } 3>&1 || status=$?
        ((status != 0)) || return 0
        grep -qE "Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock" "$apt_log" || return "$status"
        if ((SECONDS >= lock_deadline)); then
            echo "tools/setup.sh: another package manager still holds its lock after ${lock_timeout} s (see above;" \
                 "on a freshly booted machine often unattended-upgrades). Let it finish, then run this again" \
                 "(KOVRA_APT_LOCK_TIMEOUT=SECONDS waits longer)." >&2
            exit 1
        fi
        ((said)) || echo "tools/setup.sh: waiting for the package manager's lock (up to ${lock_timeout} s)" >&2
        said=1
        sleep 5
    done
}

apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
