#!/usr/bin/env bash
# Rewrites every tracked C++ file as clang-format (14, with the repository's
# .clang-format) writes it: the files tools/check_format.sh checks.
# Usage: tools/format.sh [CLANG_FORMAT]   (default: $CLANG_FORMAT or clang-format)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang_format="${1:-${CLANG_FORMAT:-clang-format}}"

command -v "$clang_format" > /dev/null || { echo "tools/format.sh: $clang_format is not installed (tools/setup.sh installs it)" >&2; exit 2; }

# shellcheck source=tools/format_files.sh
source "$root/tools/format_files.sh"
kovra_format_files "$root" | (cd "$root" && xargs -r -d '\n' "$clang_format" --style=file -i)
