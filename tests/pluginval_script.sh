#!/usr/bin/env bash
# tools/pluginval.sh in a copy of the repository with nothing beside it, and
# with stand-ins for pluginval's build script: without the sources it skips
# (77) with its one-line reason; a named folder without them, a validator
# that does not build and a validation that fails are failures (1); a passing
# validation passes. The stand-in "pluginval" only prints what the script
# looks for. The cases that validate need Xvfb (else they are left out).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

work="$(mktemp -d /tmp/kovra_pluginval_script_XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The copy: the script and what it reads of the repository.
mkdir -p "$work/box/repo/tools" "$work/box/repo/cmake" "$work/bundle.vst3"
cp "$root/tools/pluginval.sh" "$work/box/repo/tools/"
cp "$root/cmake/MendJUCE.cmake" "$work/box/repo/cmake/"
script="$work/box/repo/tools/pluginval.sh"

# A stand-in for the shared tools: its build script "builds" a pluginval
# that exits with EXIT after printing the line the script checks for.
# BUILDS=0 makes the build fail instead.
stand_in() { # FOLDER BUILDS EXIT
    mkdir -p "$1"
    : > "$1/pluginval-src.tar.gz"
    cat > "$1/build.sh" <<EOF
#!/usr/bin/env bash
set -e
[ "$2" = 1 ] || { echo "no compiler today"; exit 1; }
mkdir -p "\$1/obj"
printf '#!/bin/sh\necho "Completed tests in pluginval / Editor"\nexit $3\n' > "\$1/obj/pluginval"
chmod +x "\$1/obj/pluginval"
echo "\$1/obj/pluginval"
EOF
}
stand_in "$work/passes" 1 0
stand_in "$work/fails" 1 1
stand_in "$work/does-not-build" 0 0

have_xvfb=0
command -v Xvfb > /dev/null && have_xvfb=1

failures=0
# NAME EXPECTED-EXIT EXPECTED-TEXT NEEDS-XVFB ARGS...
check() {
    local name="$1" expected="$2" text="$3" needs_display="$4" status=0 out
    shift 4
    if ((needs_display && ! have_xvfb)); then
        echo "left out (no Xvfb): $name"
        return
    fi
    rm -rf "$work/build"
    out="$(env -u KOVRA_PLUGINVAL_SOURCE "$@" 2>&1)" || status=$?
    if ((status == expected)) && [[ "$out" == *"$text"* ]]; then
        echo "ok: $name (exit $status)"
    else
        echo "FAILED: $name: exit $status (expected $expected), output:"
        echo "$out"
        failures=$((failures + 1))
    fi
}

run=(bash "$script" --build "$work/build" --vst3 "$work/bundle.vst3")
reason="skipped: pluginval's build script not found (looked beside the repository for shared/tools/pluginval)"

check "no sources beside the repository: skipped" 77 "$reason" 0 "${run[@]}" --build-only
check "no sources, validating: skipped" 77 "$reason" 0 "${run[@]}" VST3
check "a named folder without them" 1 "not found in $work/nowhere" 0 "${run[@]}" --build-only --source "$work/nowhere"
check "a folder named in the environment without them" 1 "not found in $work/nowhere" 0 \
      env KOVRA_PLUGINVAL_SOURCE="$work/nowhere" "${run[@]}" --build-only
check "a validator that does not build" 1 "pluginval did not build" 0 "${run[@]}" --build-only --source "$work/does-not-build"
check "a validation that fails" 1 "VST3, seed 1: FAILED" 1 "${run[@]}" VST3 --seeds 1 --source "$work/fails"
check "a validation that passes" 0 "VST3, seed 1: passed" 1 "${run[@]}" VST3 --seeds 1 --source "$work/passes"

# The sources beside the repository are found without naming them.
mkdir -p "$work/box/shared/tools"
cp -r "$work/passes" "$work/box/shared/tools/pluginval"
check "sources beside the repository" 0 "VST3, seed 1: passed" 1 "${run[@]}" VST3 --seeds 1

((failures == 0)) || exit 1
echo "passed"
