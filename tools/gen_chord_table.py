#!/usr/bin/env python3
"""Generate resources/chords_no_supersets.json, the chord table that
ChordLookup embeds to name a chord from its pitch-class set.

The table is derived from a small vocabulary of chord types, each written as
semitone offsets above its root in stacked-thirds order, and a handful of
voicing rules:

  close     the chord as written, root in the bass
  drop2     four-note chords: the second voice from the top dropped an octave
  spread    five- and six-note chords: root and seventh (or sixth) below, the
            third, fifth and tensions above them
  rootless  five- and six-note chords without the root (the left-hand
            voicings of jazz piano; the set no longer contains the root)

Every voicing has a number of its own.  Numbers are identifiers, not
positions: the blocks below give their first number explicitly, so a new
chord type or voicing goes into a new block at the end and the existing
numbers never move.  Each voicing is produced on all twelve roots.

Output format: one JSON object, pretty-printed UTF-8 (the flat sign is
written as the character U+266D, never as an escape; sharps are ASCII "#").
Property names are the lower-case root name ("c", "cs", ... "b"), "_" and the
chord type with its voicing number, in ascending byte order.  Each value:

  "chord_type"              "_" + type + "-" + voicing number
  "root"                    pitch class of the root, 0..11
  "prime_form_kinda"        the sounding pitch classes, ascending (not
                            transposed to the root; rootless voicings lack it)
  "original_voicing"        the voicing as MIDI notes, root note at 48 + root
  "root_transposed_to_zero" the same voicing moved down by root semitones, so
                            that its root is pitch class 0
  "scale_supersets"         always empty

How the table reaches the build: the generated JSON is committed next to
this generator, and the generator is the source of truth.  The build embeds
the committed file and needs no Python; tools/check_chord_table.py (run by
CTest) regenerates the table, fails when the committed file differs, and
checks the invariants the lookup relies on.  After editing the vocabulary,
run this script and commit both files together.

Usage: gen_chord_table.py [--output PATH | --stdout]
"""

import argparse
import json
import sys
from pathlib import Path

ROOT_NAMES = ["c", "cs", "d", "ds", "e", "f", "fs", "g", "gs", "a", "as", "b"]

# MIDI note of the root when the root is C; root r sounds at BASE_NOTE + r.
BASE_NOTE = 48

FLAT = "\u266d"

# Chord types: text -> offsets above the root in stacked order (root, third,
# fifth, seventh or sixth, tensions).  Sharps are "#", flats the flat sign.
CHORD_TYPES = {
    # major
    "M7": (0, 4, 7, 11),
    "6": (0, 4, 7, 9),
    "add9": (0, 4, 7, 14),
    "add11": (0, 4, 7, 17),
    "M7#5": (0, 4, 8, 11),
    "M9": (0, 4, 7, 11, 14),
    "6/9": (0, 4, 7, 9, 14),
    "M7#11": (0, 4, 7, 11, 18),
    "M9#11": (0, 4, 7, 11, 14, 18),
    "M13": (0, 4, 7, 11, 14, 21),
    # dominant
    "7": (0, 4, 7, 10),
    "7sus4": (0, 5, 7, 10),
    "7" + FLAT + "5": (0, 4, 6, 10),
    "7#5": (0, 4, 8, 10),
    "9": (0, 4, 7, 10, 14),
    "7" + FLAT + "9": (0, 4, 7, 10, 13),
    "7#9": (0, 4, 7, 10, 15),
    "7#11": (0, 4, 7, 10, 18),
    "7" + FLAT + "13": (0, 4, 7, 10, 20),
    "13": (0, 4, 7, 10, 14, 21),
    "13" + FLAT + "9": (0, 4, 7, 10, 13, 21),
    "13#9": (0, 4, 7, 10, 15, 21),
    "13#11": (0, 4, 10, 14, 18, 21),
    "7#5#9": (0, 4, 8, 10, 15),
    "7 alt.": (0, 4, 10, 13, 15, 20),
    "9sus4": (0, 5, 7, 10, 14),
    "7sus4" + FLAT + "9": (0, 5, 7, 10, 13),
    "13sus4": (0, 5, 7, 10, 14, 21),
    # minor
    "m7": (0, 3, 7, 10),
    "m6": (0, 3, 7, 9),
    "m(M7)": (0, 3, 7, 11),
    "m(add9)": (0, 3, 7, 14),
    "m9": (0, 3, 7, 10, 14),
    "m11": (0, 3, 7, 10, 14, 17),
    "m6/9": (0, 3, 7, 9, 14),
    "m(M9)": (0, 3, 7, 11, 14),
    # half-diminished and diminished
    "m7" + FLAT + "5": (0, 3, 6, 10),
    "m9" + FLAT + "5": (0, 3, 6, 10, 14),
    "dim": (0, 3, 6, 9),
}

ALL_TYPES = list(CHORD_TYPES)
FOUR_NOTE_TYPES = [t for t in ALL_TYPES if len(CHORD_TYPES[t]) == 4]
EXTENDED_TYPES = [t for t in ALL_TYPES if len(CHORD_TYPES[t]) > 4]

# (first voicing number, voicing rule, chord types in numbering order)
VOICING_BLOCKS = [
    (0, "close", ALL_TYPES),
    (39, "drop2", FOUR_NOTE_TYPES),
    (54, "spread", EXTENDED_TYPES),
    (78, "rootless", EXTENDED_TYPES),
]


def voice_close(tones):
    return list(tones)


def voice_drop2(tones):
    if len(tones) != 4:
        raise ValueError("drop2 applies to four-note chords")
    notes = list(tones)
    notes[-2] -= 12
    return sorted(notes)


def voice_spread(tones):
    upper = tones[1:]
    guide = max(t for t in upper if t < 12)
    rest = sorted(t + 12 if t < 12 else t for t in upper if t != guide)
    if rest[0] <= guide:
        raise ValueError("spread voicing does not rise above the guide tone")
    return [0, guide] + rest


def voice_rootless(tones):
    return list(tones[1:])


VOICING_RULES = {
    "close": voice_close,
    "drop2": voice_drop2,
    "spread": voice_spread,
    "rootless": voice_rootless,
}


def voicings():
    """Return [(number, chord type, offsets above the root note)] by number."""
    result = []
    for first, rule, types in VOICING_BLOCKS:
        for index, chord_type in enumerate(types):
            offsets = VOICING_RULES[rule](CHORD_TYPES[chord_type])
            result.append((first + index, chord_type, offsets))
    result.sort(key=lambda v: v[0])
    numbers = [v[0] for v in result]
    if numbers != list(range(len(result))):
        raise ValueError("voicing numbers must be unique and contiguous from 0")
    return result


def chord_object(number, chord_type, offsets, root):
    notes = [BASE_NOTE + root + o for o in offsets]
    pitch_classes = sorted({n % 12 for n in notes})
    if any(b <= a for a, b in zip(notes, notes[1:])):
        raise ValueError(f"{chord_type}-{number}: voicing not ascending")
    if len(pitch_classes) != len(notes) or not 4 <= len(notes) <= 6:
        raise ValueError(f"{chord_type}-{number}: needs 4 to 6 distinct pitch classes")
    return {
        "chord_type": f"_{chord_type}-{number}",
        "root": root,
        "prime_form_kinda": pitch_classes,
        "original_voicing": notes,
        "root_transposed_to_zero": [n - root for n in notes],
        "scale_supersets": [],
    }


def build_table():
    table = {}
    for number, chord_type, offsets in voicings():
        for root, root_name in enumerate(ROOT_NAMES):
            name = f"{root_name}_{chord_type}-{number}"
            if name in table:
                raise ValueError(f"duplicate name {name}")
            table[name] = chord_object(number, chord_type, offsets, root)
    return table


def _ints(values):
    return "[" + ", ".join(str(v) for v in values) + "]"


def render(table):
    """The table as pretty-printed JSON text, names in ascending byte order."""
    names = sorted(table, key=lambda n: n.encode("utf-8"))
    lines = ["{"]
    for i, name in enumerate(names):
        chord = table[name]
        lines.append(f"  {json.dumps(name, ensure_ascii=False)}: {{")
        lines.append(f"    \"chord_type\": {json.dumps(chord['chord_type'], ensure_ascii=False)},")
        lines.append(f"    \"root\": {chord['root']},")
        lines.append(f"    \"prime_form_kinda\": {_ints(chord['prime_form_kinda'])},")
        lines.append(f"    \"original_voicing\": {_ints(chord['original_voicing'])},")
        lines.append(f"    \"root_transposed_to_zero\": {_ints(chord['root_transposed_to_zero'])},")
        lines.append(f"    \"scale_supersets\": {json.dumps(chord['scale_supersets'], ensure_ascii=False)}")
        lines.append("  }" + ("," if i + 1 < len(names) else ""))
    lines.append("}")
    return "\n".join(lines) + "\n"


def generate():
    return render(build_table())


def default_output():
    return Path(__file__).resolve().parent.parent / "resources" / "chords_no_supersets.json"


def main(argv=None):
    parser = argparse.ArgumentParser(description="Generate the embedded chord table.")
    parser.add_argument("--output", type=Path, default=None,
                        help="file to write (default: resources/chords_no_supersets.json)")
    parser.add_argument("--stdout", action="store_true", help="write the table to standard output")
    args = parser.parse_args(argv)

    text = generate()
    if args.stdout:
        sys.stdout.buffer.write(text.encode("utf-8"))
        return 0
    path = args.output or default_output()
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
