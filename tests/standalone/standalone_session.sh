#!/usr/bin/env bash
# The built Standalone as a new user runs it, in a real process: its own
# virtual X display (Xvfb), a JACK server on the dummy driver (no sound card),
# a temporary HOME holding the starter library of kovra_demo_library, and a
# private /dev/shm for the companion's shared record and JACK. The test
# gives emitter 1 the folder "Piano Chords" and presses its play button
# through the X server (xdotool, where kovra_e2e_layout says the controls
# are), records the Standalone's output (kovra_jack_record, a JACK client
# that keeps the samples as floats) and checks that it
# sounds, is finite and follows the chords published to the record; then it
# stops and starts the Standalone's transport from the title bar, types a
# tempo, and checks the output and the Standalone's settings file.
#
# Usage: standalone_session.sh STANDALONE KOVRA_DEMO_LIBRARY KOVRA_E2E_LAYOUT KOVRA_PUBLISH_SCALE KOVRA_JACK_RECORD
# Exits 77 (skipped) without jackd2, Xvfb, xdotool or a private mount namespace.
set -u

if [ "${1:-}" != --inside ]; then
    for program in jackd jack_lsp Xvfb xdotool xwininfo unshare python3; do
        if ! command -v "$program" > /dev/null; then
            echo "$program missing: skipped"
            exit 77
        fi
    done
    if [ "$(id -u)" != 0 ] || ! unshare -m true 2> /dev/null; then
        echo "no private mount namespace (needs root): skipped"
        exit 77
    fi
    exec unshare -m --propagation private bash "$0" --inside "$@"
fi
shift

app="$1" demo_library="$2" layout_tool="$3" publish="$4" recorder="$5"
here="$(cd "$(dirname "$0")" && pwd)"

# The shared record and JACK's files live in /dev/shm: a private one here.
if ! mount -t tmpfs -o size=256m kovra-session /dev/shm; then
    echo "cannot mount a private /dev/shm: skipped"
    exit 77
fi

work="$(mktemp -d /tmp/kovra_standalone_session_XXXXXX)"
export HOME="$work/home"
export JACK_DEFAULT_SERVER="kovra-session-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
mkdir -p "$HOME/.config/Quorvane"
app_pid="" jack_pid="" xvfb_pid=""

stop() {
    for pid in "$@"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null; then
            kill "$pid" 2> /dev/null
            for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2> /dev/null
        fi
    done
}

finish() {
    stop "$app_pid" "$jack_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAILED: $*"
    for log in app jackd xvfb; do
        [ -s "$work/$log.log" ] && { echo "--- $log.log"; tail -n 30 "$work/$log.log"; }
    done
    exit 1
}

wait_for() {   # wait_for SECONDS 'CONDITION': polls the shell condition
    for _ in $(seq $(($1 * 10))); do
        eval "$2" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# The library and the user's settings naming it; the controls' places.
"$demo_library" "$HOME/library" > "$work/demo.log" || fail "kovra_demo_library"
cat > "$HOME/.config/Quorvane/KOVRA.settings" << SETTINGS
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="samplesRoot" val="$HOME/library"/>
</PROPERTIES>
SETTINGS
DISPLAY=:65535 "$layout_tool" "$HOME/library" "$work/layout.txt" > /dev/null 2>&1 || fail "kovra_e2e_layout"

area() {   # area NAME: "x y width height" of a control in the layout
    tr -d '\r' < "$work/layout.txt" | awk -v name="$1" '{ n = $5; for (i = 6; i <= NF; ++i) n = n " " $i; if (n == name) { print $1, $2, $3, $4; exit } }'
}

jackd --no-realtime -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
jack_pid=$!
wait_for 10 'jack_lsp' || fail "the JACK server did not start"

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 10 'test -s "$work/display"' || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

"$publish" --root C --scale-class diatonic --chord-root C --chord-notes 0,4,7 --chord-name maj > /dev/null || fail "publishing C major"

"$app" > "$work/app.log" 2>&1 &
app_pid=$!
wait_for 20 'jack_lsp | grep -q "^KOvRA:out_2$"' || fail "the Standalone's JACK ports did not appear"
wait_for 20 "xdotool search --name '^KOvRA$'" || fail "no Standalone window"
window="$(xdotool search --name '^KOvRA$' | head -n 1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
window_x=$X window_y=$Y
# The editor sits below JUCE's title bar (26 pixels) inside a 1-pixel border.
editor_x=$((window_x + 1)) editor_y=$((window_y + 27))
sleep 2   # the start-up overlay

click() {   # click X Y: a real click through the X server
    xdotool mousemove "$1" "$2" click 1 || fail "xdotool"
    sleep 0.3
}

window_place() {   # where the window is now (a loaded machine may still be placing it)
    eval "$(xdotool getwindowgeometry --shell "$window")"
    window_x=$X window_y=$Y editor_x=$((X + 1)) editor_y=$((Y + 27))
}

click_control() {   # click_control NAME: the centre of an editor control
    window_place
    local a; a=($(area "$1"))
    [ ${#a[@]} = 4 ] || fail "no $1 in the layout"
    click $((editor_x + a[0] + a[2] / 2)) $((editor_y + a[1] + a[3] / 2))
}

popup_at() {   # popup_at WIDTH: "x y" of a shown top-level window that wide
    xwininfo -root -children | sed -n "s/.* $1x[0-9]*+-*[0-9]*+-*[0-9]* *+\(-*[0-9]*\)+\(-*[0-9]*\).*/\1 \2/p" | head -n 1
}

record() {   # record NAME SECONDS
    "$recorder" "$work/$1.wav" "$2" KOvRA:out_1 KOvRA:out_2 > "$work/rec.log" 2>&1 || fail "recording: $(cat "$work/rec.log")"
}

check() {   # check NAME ARGS...: the recording passes check_audio.py
    python3 "$here/check_audio.py" "$work/$1.wav" "${@:2}" || fail "the recording $1"
}

setting() {   # setting KEY: its value in the Standalone's settings file
    sed -n "s/.*name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" "$HOME/.config/KOvRA.settings" 2> /dev/null
}

# Nothing plays yet.
record before 1
check before --silent

# Emitter 1: its folder button opens the folder list (a call-out box 40
# pixels wider than its content); a click on "Piano Chords" loads it.
popup=($(area folderPopup))
row=($(area "folderPopup.row.Piano Chords"))
[ ${#popup[@]} = 4 ] && [ ${#row[@]} = 4 ] || fail "no folder popup in the layout"
# A loaded machine may still show the start-up overlay, which takes the
# click: the button is clicked again while no list has opened.
opened=0
for _ in 1 2 3 4; do
    sleep 1
    click_control emitter.0.folder
    wait_for 8 'test -n "$(popup_at $((popup[2] + 40)))"' && { opened=1; break; }
done
[ "$opened" = 1 ] || fail "no folder popup"
sleep 0.5
box=($(popup_at $((popup[2] + 40))))
click $((box[0] + 20 + row[0] + row[2] / 2)) $((box[1] + 20 + row[1] + row[3] / 2))
sleep 1.5   # the loading overlay
click_control emitter.0.play
sleep 2

# It plays at once: the transport runs from start-up, at 120 BPM.
record c-major 3
check c-major --sounds --on 0,4,7
"$publish" --chord-root D --chord-notes 2,5,9 --chord-name m > /dev/null || fail "publishing D minor"
sleep 2
record d-minor 3
check d-minor --sounds --on 2,5,9 --away-from 0,4,7

# The title bar's transport: "Stop" (right of "Options") silences the
# emitter once its voices have ended, and the settings remember it.
window_place
strip_x=$((window_x + 76)) strip_y=$((window_y + 6))
click $((strip_x + 28)) $((strip_y + 9))
sleep 3
record stopped 1
check stopped --silent
wait_for 15 'test "$(setting transportPlaying)" = 0' || fail "the settings do not keep the stopped transport: '$(setting transportPlaying)'"

# A tempo typed into the field (a click opens it), then "Play" again.
click $((strip_x + 62 + 44)) $((strip_y + 9))
xdotool key ctrl+a type --delay 30 "90"
xdotool key Return
click $((strip_x + 28)) $((strip_y + 9))
sleep 2
record playing-again 2
check playing-again --sounds --on 2,5,9
wait_for 15 'test "$(setting transportPlaying)" = 1' || fail "the settings do not keep the playing transport"
wait_for 15 'python3 -c "import sys; sys.exit(float(sys.argv[1]) != 90)" "$(setting transportBpm)"' || fail "the settings do not keep the typed tempo: '$(setting transportBpm)'"

kill -0 "$app_pid" 2> /dev/null || fail "the Standalone ended"
echo "passed"
