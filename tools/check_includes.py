#!/usr/bin/env python3
"""Check who includes what across the source folders.  Exits non-zero and
lists every include that breaks a rule.

The layers, from the bottom:
  engine/   the play modes, the voice and the sample library: JUCE's non-GUI
            modules and other engine headers only.
  ui core   ui/ChordLookup.h and ui/ScaleUtils.h: no components, engine
            headers and juce_core/juce_graphics (colours) only; the
            processor's parameter texts use them.
  plugin/   the processor: engine/, plugin/ and the ui core; the editor's
            header only where the processor creates its editor.
  ui/       the editor and its pages: ui/, plugin/, and from engine/ only the
            headers that declare what the editor may read and call (display
            snapshots, getters and operations, pure functions).

Usage:
  check_includes.py [ROOT]      check the repository at ROOT (default: here)
  check_includes.py --self-test break each rule in a scratch tree and make
                                sure every break is reported
"""

import re
import sys
import tempfile
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)

# JUCE modules that engine code may include: none that draws or hosts.
ENGINE_JUCE_MODULES = {"juce_core", "juce_audio_basics", "juce_audio_formats", "juce_events"}

UI_CORE = {"ui/ChordLookup.h", "ui/ChordLookup.cpp", "ui/ScaleUtils.h"}
UI_CORE_JUCE_MODULES = {"juce_core", "juce_graphics"}

# What the editor reads and calls in engine/: the voice's display copy, the
# library's and folders' thread-safe operations, the background load and the
# pitch arithmetic. Everything else of an engine is reached through the
# engine's own display getters and operations, which its header declares
# beside audio-thread members; those headers come in through the processor.
UI_ENGINE_HEADERS = {
    "engine/VoiceDisplay.h",
    "engine/SampleLibrary.h",
    "engine/SampleFolder.h",
    "engine/FolderLoad.h",
    "engine/TranspositionUtils.h",
}

# The processor creates its editor; nothing else of plugin/ knows the editor.
PLUGIN_EDITOR_INCLUDERS = {"plugin/PluginProcessor.cpp"}

SOURCE_SUFFIXES = {".h", ".cpp"}


def rel(path, root):
    return path.relative_to(root).as_posix()


def violations_of(source, text):
    """Every rule the includes of one file (its path relative to the root) break."""
    found = []
    layer = source.split("/", 1)[0]

    for kind, target in INCLUDE.findall(text):
        module = target.split("/", 1)[0]

        if kind == "<":
            if layer == "engine" and module.startswith("juce_") and module not in ENGINE_JUCE_MODULES:
                found.append(f"{source}: engine code includes <{target}>")
            elif source in UI_CORE and module.startswith("juce_") and module not in UI_CORE_JUCE_MODULES:
                found.append(f"{source}: the GUI-free ui core includes <{target}>")
            continue

        if module == "tests" and layer in ("engine", "plugin", "ui"):
            found.append(f'{source}: product code includes "{target}"')
        elif layer == "engine" and module in ("plugin", "ui"):
            found.append(f'{source}: engine code includes "{target}"')
        elif source in UI_CORE and module in ("plugin", "ui") and target not in UI_CORE:
            found.append(f'{source}: the GUI-free ui core includes "{target}"')
        elif layer == "plugin" and module == "ui" and target not in UI_CORE:
            if not (target == "ui/PluginEditor.h" and source in PLUGIN_EDITOR_INCLUDERS):
                found.append(f'{source}: plugin code includes the editor\'s "{target}"')
        elif layer == "ui" and source not in UI_CORE and module == "engine" and target not in UI_ENGINE_HEADERS:
            found.append(f'{source}: the editor includes "{target}", not a display or operation header')

    return found


def check(root):
    found = []

    for folder in ("engine", "plugin", "ui"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                found += violations_of(rel(path, root), path.read_text(encoding="utf-8", errors="replace"))

    missing = [h for h in UI_ENGINE_HEADERS if not (root / h).is_file()]
    found += [f"{h}: listed as an editor-facing header but not there" for h in missing]
    return found


def self_test():
    breaks = {
        "engine/Bad.cpp": '#include <juce_gui_basics/juce_gui_basics.h>\n',
        "engine/Bad2.h": '#include "plugin/PluginProcessor.h"\n',
        "ui/panels/Bad.cpp": '#include "engine/SequencerEngine.h"\n',
        "plugin/Bad.cpp": '#include "ui/PluginEditor.h"\n',
        "ui/Bad.h": '#include "tests/support/MessageLoop.h"\n',
        "ui/ScaleUtils.h": '#include <juce_gui_basics/juce_gui_basics.h>\n',
    }
    allowed = {
        "engine/Good.cpp": '#include <juce_core/juce_core.h>\n#include "engine/SampleVoice.h"\n',
        "ui/panels/Good.cpp": '#include "engine/VoiceDisplay.h"\n#include "plugin/PluginProcessor.h"\n',
        "plugin/PluginProcessor.cpp": '#include "ui/PluginEditor.h"\n#include "ui/ScaleUtils.h"\n',
    }

    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        for header in UI_ENGINE_HEADERS:
            (root / header).parent.mkdir(parents=True, exist_ok=True)
            (root / header).write_text("#pragma once\n")
        for name, text in {**breaks, **allowed}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)

        found = check(root)
        failures = [name for name in breaks if not any(f.startswith(name + ":") for f in found)]
        failures += [name for name in allowed if any(f.startswith(name + ":") for f in found)]

    for name in failures:
        print(f"self-test: {name} judged wrongly", file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()

    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    found = check(root.resolve())
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
