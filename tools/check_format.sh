#!/usr/bin/env bash
# Checks that every tracked C++ file is as clang-format (14, with the
# repository's .clang-format) writes it. Lists the files that differ and exits
# 1 when there are any; tools/format.sh rewrites them.
# Exits 77 (a skip for CTest) when clang-format is not installed.
# Usage: tools/check_format.sh [CLANG_FORMAT]   (default: $CLANG_FORMAT or clang-format)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang_format="${1:-${CLANG_FORMAT:-clang-format}}"

if ! command -v "$clang_format" > /dev/null; then
    echo "skipped: $clang_format is not installed (tools/setup.sh installs it)"
    exit 77
fi

# shellcheck source=tools/format_files.sh
source "$root/tools/format_files.sh"
mapfile -t files < <(kovra_format_files "$root")

# One run over all files; --dry-run names each place that would change, and
# -Werror makes it fail then (and when it cannot read its style or a file).
status=0
output="$(cd "$root" && printf '%s\n' "${files[@]}" \
    | xargs -r -d '\n' "$clang_format" --style=file --dry-run -Werror --ferror-limit=1 2>&1)" || status=$?
mapfile -t different < <(printf '%s\n' "$output" \
    | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)

if [ "$status" -ne 0 ] && [ ${#different[@]} -eq 0 ]; then
    printf '%s\n' "$output" | head -n 20 >&2
    echo "tools/check_format.sh: $clang_format failed (status $status)" >&2
    exit 2
fi

if [ ${#different[@]} -gt 0 ]; then
    echo "${#different[@]} of ${#files[@]} files differ from clang-format's output (tools/format.sh rewrites them):"
    printf '  %s\n' "${different[@]}"
    exit 1
fi
echo "all ${#files[@]} files formatted"
