#!/usr/bin/env python3
"""Check resources/chords_no_supersets.json against its generator and against
the invariants that ChordLookup relies on.  Exits non-zero on any failure.

Usage:
  check_chord_table.py [TABLE]   check TABLE (default: the committed table)
  check_chord_table.py --self-test
                                 break a generated table in several ways and
                                 make sure every break is reported
"""

import copy
import json
import re
import sys
from pathlib import Path

TOOLS_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(TOOLS_DIR))
sys.dont_write_bytecode = True  # keep the source tree clean when run by CTest

import gen_chord_table as gen  # noqa: E402

ROOT_NAMES = gen.ROOT_NAMES
CHORD_TYPE_PATTERN = re.compile(r"^_(.+)-([0-9]+)$")
EXPECTED_KEYS = ["chord_type", "root", "prime_form_kinda", "original_voicing",
                 "root_transposed_to_zero", "scale_supersets"]


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _int_list(value):
    return isinstance(value, list) and all(_is_int(v) for v in value)


def _pairs_without_duplicates(pairs):
    names = [name for name, _ in pairs]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise ValueError("duplicate property names: " + ", ".join(duplicates[:5]))
    return pairs


def _lookup_key(pitch_classes):
    return ",".join(str(p) for p in pitch_classes)


def check_text(text, expected_text=None):
    """Return the list of failures found in the table text (empty when good)."""
    failures = []

    def fail(message):
        failures.append(message)

    if "\\u" in text:
        fail("the table contains \\u escapes; write non-ASCII characters as UTF-8")
    if text.count("\n") < 2:
        fail("the table is not pretty-printed")

    try:
        pairs = json.loads(text, object_pairs_hook=_pairs_without_duplicates)
    except ValueError as error:
        return failures + [f"not valid JSON: {error}"]
    if not isinstance(pairs, list) or not pairs:
        return failures + ["the top level is not a non-empty JSON object"]

    names = [name for name, _ in pairs]
    encoded = [n.encode("utf-8") for n in names]
    for a, b in zip(encoded, encoded[1:]):
        if not a < b:
            fail(f"names out of ascending order: {a.decode()} before {b.decode()}")
            break

    by_key = {}
    shapes = {}        # chord_type -> root_transposed_to_zero
    roots_by_type = {}  # chord_type -> roots seen
    text_by_number = {}

    for name, chord in pairs:
        if not isinstance(chord, list):
            fail(f"{name}: value is not an object")
            continue
        chord_keys = [k for k, _ in chord]
        chord = dict(chord)
        if chord_keys != EXPECTED_KEYS:
            fail(f"{name}: keys {chord_keys}, expected {EXPECTED_KEYS}")
            if not set(EXPECTED_KEYS) <= set(chord_keys):
                continue

        chord_type = chord["chord_type"]
        root = chord["root"]
        prime = chord["prime_form_kinda"]
        notes = chord["original_voicing"]
        at_zero = chord["root_transposed_to_zero"]

        if not isinstance(chord_type, str) or not CHORD_TYPE_PATTERN.match(chord_type):
            fail(f"{name}: chord_type {chord_type!r} is not _type-number")
            continue
        type_text, number = CHORD_TYPE_PATTERN.match(chord_type).groups()
        if "\u266f" in type_text:
            fail(f"{name}: chord_type uses the sharp sign; sharps are written '#'")
        if not _is_int(root) or not 0 <= root <= 11:
            fail(f"{name}: root {root!r} is not a pitch class 0..11")
            continue
        if name != ROOT_NAMES[root] + chord_type:
            fail(f"{name}: name is not root prefix {ROOT_NAMES[root]!r} + chord_type {chord_type!r}")

        previous = text_by_number.setdefault(number, type_text)
        if previous != type_text:
            fail(f"{name}: voicing number {number} also names type {previous!r}")

        if not _int_list(notes) or not all(0 <= n <= 127 for n in notes):
            fail(f"{name}: original_voicing is not a list of MIDI notes")
            continue
        if any(b <= a for a, b in zip(notes, notes[1:])):
            fail(f"{name}: original_voicing is not strictly ascending")
        if not _int_list(prime):
            fail(f"{name}: prime_form_kinda is not a list of ints")
            continue
        if prime != sorted({n % 12 for n in notes}):
            fail(f"{name}: prime_form_kinda {prime} is not the pitch classes of {notes}")
        if len(set(prime)) != len(prime) or not 4 <= len(prime) <= 6:
            fail(f"{name}: {len(prime)} pitch classes; chords have 4 to 6 distinct ones")
        if at_zero != [n - root for n in notes]:
            fail(f"{name}: root_transposed_to_zero is not original_voicing moved down by the root")
        if chord["scale_supersets"] != []:
            fail(f"{name}: scale_supersets is not empty")

        shape = shapes.setdefault(chord_type, at_zero)
        if shape != at_zero:
            fail(f"{name}: the voicing differs from the other roots of {chord_type}")
        roots_by_type.setdefault(chord_type, []).append(root)
        by_key.setdefault(_lookup_key(prime), []).append((chord_type, root))

    for chord_type, roots in roots_by_type.items():
        if sorted(roots) != list(range(12)):
            fail(f"{chord_type}: not present exactly once on each of the 12 roots")

    # Facts the lookup and its tests depend on.
    major_seventh = by_key.get("0,4,7,11")
    wanted = [("_m9-97", 9), ("_M7-0", 0), ("_M7-39", 0)]
    if major_seventh != wanted:
        fail(f"key 0,4,7,11 holds {major_seventh}, expected {wanted}")

    diminished = [entry for entry in by_key.get("0,3,6,9", []) if entry[1] == 0]
    if not diminished or any(CHORD_TYPE_PATTERN.match(t).group(1) != "dim" for t, _ in diminished):
        fail(f"key 0,3,6,9 rooted at 0 holds {diminished}, expected only 'dim' types")

    short = sorted(k for k in by_key if len(k.split(",")) < 4)
    if short:
        fail("keys with fewer than four pitch classes: " + "; ".join(short[:5]))

    if expected_text is not None and text != expected_text:
        fail("the table differs from the generator's output; run tools/gen_chord_table.py")

    return failures


def _self_test():
    """Every deliberate break of a good table must be reported by the check
    meant for it (the comparison with the generator is left out here)."""
    good = gen.build_table()
    good_text = gen.render(good)
    if check_text(good_text, good_text):
        print("self-test: the generated table itself fails the check")
        return 1

    def broken(change):
        def make():
            table = copy.deepcopy(good)
            change(table)
            return gen.render(table)
        return make

    def set_field(name, key, value):
        return broken(lambda t: t[name].__setitem__(key, value))

    triad = {"chord_type": "_maj-200", "root": 0, "prime_form_kinda": [0, 4, 7],
             "original_voicing": [48, 52, 55], "root_transposed_to_zero": [48, 52, 55],
             "scale_supersets": []}
    swapped = good_text.replace('"c_M7-0": {', '"c_M7-X": {', 1) \
        .replace('"c_M7#5-4": {', '"c_M7-0": {', 1).replace('"c_M7-X": {', '"c_M7#5-4": {', 1)
    cases = [
        ("unsorted names", lambda: swapped, "out of ascending order"),
        ("escaped flat sign", lambda: good_text.replace("\u266d", "\\u266d", 1), "escapes"),
        ("one line", lambda: json.dumps(good, ensure_ascii=False), "pretty-printed"),
        ("not an object", lambda: "[]", "top level"),
        ("truncated", lambda: good_text[: len(good_text) // 2], "not valid JSON"),
        ("duplicate name", lambda: good_text.replace('"c_M7#5-4": {', '"c_M7-0": {', 1),
         "duplicate"),
        ("wrong prime form", set_field("c_M7-0", "prime_form_kinda", [0, 4, 7, 10]),
         "is not the pitch classes"),
        ("wrong root", set_field("c_M7-0", "root", 1), "name is not root prefix"),
        ("root out of range", set_field("c_M7-0", "root", 12), "not a pitch class"),
        ("shifted transposition", set_field("d_7-10", "root_transposed_to_zero",
                                            [50, 54, 57, 60]), "moved down by the root"),
        ("superset present", set_field("d_7-10", "scale_supersets", ["x"]), "not empty"),
        ("voicing differs by root", broken(lambda t: t.__setitem__(
            "d_7-10", gen.chord_object(10, "7", [0, 4, 10, 19], 2))), "differs from the other roots"),
        ("missing M7 voicing", broken(lambda t: t.pop("c_M7-39")), "key 0,4,7,11"),
        ("missing rootless m9", broken(lambda t: t.pop("a_m9-97")), "key 0,4,7,11"),
        ("three-note chord", broken(lambda t: t.__setitem__("c_maj-200", triad)), "4 to 6"),
        ("dim key rooted elsewhere", set_field("c_dim-38", "chord_type", "_o7-38"), "key 0,3,6,9"),
    ]
    missed = []
    for label, make, expected in cases:
        failures = check_text(make())
        if not any(expected in f for f in failures):
            missed.append(f"{label} (got {failures[:2]})")
    if missed:
        print("self-test: breaks not reported: " + "; ".join(missed))
        return 1
    print(f"self-test: all {len(cases)} breaks reported")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return _self_test()
    if len(argv) > 2:
        print(__doc__)
        return 2
    path = Path(argv[1]) if len(argv) == 2 else gen.default_output()
    try:
        text = path.read_bytes().decode("utf-8")
    except (OSError, UnicodeDecodeError) as error:
        print(f"{path}: cannot read as UTF-8 text: {error}")
        return 1
    failures = check_text(text, gen.generate())
    for message in failures[:50]:
        print(f"{path}: {message}")
    if len(failures) > 50:
        print(f"{path}: ... and {len(failures) - 50} more")
    if failures:
        return 1
    count = text.count('"chord_type"')
    print(f"{path}: {count} chords, all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
