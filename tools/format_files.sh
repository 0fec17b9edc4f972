#!/usr/bin/env bash
# The C++ files that .clang-format covers: every tracked .h and .cpp in the
# source, test, benchmark, fuzzer and tool folders (nothing generated is
# tracked there; the chord table and BinaryData are made at build time).
# Prints their paths relative to the repository root, one a line.
# Sourced by tools/check_format.sh and tools/format.sh.
kovra_format_files()
{
    git -C "$1" ls-files -- \
        'engine/*.h' 'engine/*.cpp' 'plugin/*.h' 'plugin/*.cpp' 'ui/*.h' 'ui/*.cpp' \
        'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp' \
        'tools/*.h' 'tools/*.cpp'
}
