#!/usr/bin/env bash
# Starts the Standalone under a virtual X display with no audio device and
# passes when its window "KOvRA" appears and the program is still running.
# Usage: standalone_smoke.sh PATH_TO_STANDALONE
set -u
app="$1"

if ! command -v xvfb-run > /dev/null || ! command -v xwininfo > /dev/null; then
    echo "xvfb-run or xwininfo missing: skipped"
    exit 77
fi

home="$(mktemp -d /tmp/kovra_standalone_home_XXXXXX)"
trap 'rm -rf "$home"' EXIT

HOME="$home" xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" > "$2/standalone.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q "\"KOvRA\""; then
            sleep 1
            if kill -0 "$pid" 2>/dev/null; then
                kill "$pid"
                wait "$pid" 2>/dev/null
                echo "window shown"
                exit 0
            fi
            break
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 0.2
    done
    echo "no window, or the program ended:"
    cat "$2/standalone.log"
    kill "$pid" 2>/dev/null
    exit 1
' smoke "$app" "$home"
