#!/usr/bin/env bash
# Runs clang-tidy (14, with the repository's .clang-tidy) over the project's
# own sources in a build folder's compile_commands.json: engine/, plugin/, ui/,
# tools/, bench/, fuzz/ and tests/support/, with the headers they include from
# there. Prints the findings and exits 1 when there are any.
# The build folder is configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON, and
# its generated headers must exist: cmake --build BUILD_DIR --target
# kovra_resources builds BinaryData.h.
# Usage: tools/check_tidy.sh BUILD_DIR [FILE...]   (default: all those sources)
#   KOVRA_TIDY_JOBS  files checked at once (default 3)
#   CLANG_TIDY       the clang-tidy to run (default clang-tidy)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 1 ] || { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
build="$(cd "$1" && pwd)"
shift
clang_tidy="${CLANG_TIDY:-clang-tidy}"
jobs="${KOVRA_TIDY_JOBS:-3}"

command -v "$clang_tidy" > /dev/null || { echo "tools/check_tidy.sh: $clang_tidy is not installed" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "tools/check_tidy.sh: no compile_commands.json in $build (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2; exit 2; }

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2] + "/"
folders = ("engine/", "plugin/", "ui/", "tools/", "bench/", "fuzz/", "tests/support/")
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and path[len(root):].startswith(folders) and path not in seen:
        seen.add(path)
        print(path)
PY
)
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
header_filter="^$root/(engine|plugin|ui|tests|bench|fuzz|tools)/"
# Each file's findings in a log of its own (parallel runs would mix lines).
printf '%s\n' "${files[@]}" | xargs -r -d '\n' -P "$jobs" -I{} sh -c \
    'exec "$0" -p "$1" --quiet --header-filter="$2" "$3" > "$4/$(printf %s "$3" | tr / _).log" 2> /dev/null' \
    "$clang_tidy" "$build" "$header_filter" {} "$logs" || true

# One line per finding (a header's appear once for every file including it).
findings="$(cat "$logs"/*.log 2> /dev/null | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)"
if [ -n "$findings" ]; then
    printf '%s\n' "$findings"
    echo "$(printf '%s\n' "$findings" | wc -l) clang-tidy findings in ${#files[@]} files"
    exit 1
fi
echo "no clang-tidy findings in ${#files[@]} files"
