#!/usr/bin/env bash
# kovra_screenshots, as built (tools/test.sh also runs it from a Release
# build): a full run writes a PNG of every view and leaves no companion
# record of its own behind; a run that crashes (SIGSEGV) or is stopped
# (SIGTERM) while a view is painted removes its record too.
# Usage: screenshots_run.sh PATH/TO/kovra_screenshots [OUTPUT-FOLDER]
set -euo pipefail
tool="$1"
work="$(mktemp -d /tmp/kovra_screenshots_run_XXXXXX)"
out="${2:-$work/shots}"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

views="$("$tool" --list | awk '{ print $1 }')"
count="$(wc -l <<< "$views")"

# The record is named after the tool's process.
record_of() { echo "/dev/shm/kovra_screenshots_$1"; }

status=0
"$tool" "$out" > "$work/full.log" 2>&1 &
pid=$!
wait "$pid" || status=$?
((status == 0)) || { cat "$work/full.log"; fail "the full run ended with $status"; }
for view in $views; do
    [ -s "$out/$view.png" ] || fail "no picture of $view"
done
[ ! -e "$(record_of "$pid")" ] || { rm -f "$(record_of "$pid")"; fail "the full run left its record behind"; }
echo "full run: $(find "$out" -name '*.png' | wc -l) of $count views"

for signal in SEGV TERM; do
    "$tool" "$work/killed" > "$work/killed.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
        [ -e "$(record_of "$pid")" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -e "$(record_of "$pid")" ] || fail "SIG$signal: the record $(record_of "$pid") never appeared"
    kill -s "$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    expected=$((128 + $(kill -l "$signal")))
    ((status == expected)) || fail "SIG$signal: ended with $status, not $expected"
    [ ! -e "$(record_of "$pid")" ] || { rm -f "$(record_of "$pid")"; fail "SIG$signal: the record stayed behind"; }
    echo "SIG$signal while painting: ended with $status, record removed"
done

((failures == 0)) || exit 1
echo "passed"
