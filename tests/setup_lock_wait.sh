#!/usr/bin/env bash
# tools/setup.sh while another program holds the package manager's locks. It
# runs against a package system of its own in a temporary folder (APT_CONFIG
# and DPKG_ADMINDIR point apt-get and dpkg-query there: no package sources, an
# empty dpkg status, so every package counts as missing and nothing can be
# installed), whose locks a helper holds as apt and dpkg take them (fcntl
# record locks; flock(1) takes another kind of lock, which apt ignores).
#   - dpkg's lock held for a few seconds: setup.sh waits, then goes on;
#   - the package lists' lock held for a few seconds (another `apt-get
#     update`): the same;
#   - dpkg's lock held for longer than the allowed wait: setup.sh stops
#     after that wait with its message, not at once.
# Skipped (77) where it cannot run apt-get itself: not root, or no apt-get.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get > /dev/null || ! command -v python3 > /dev/null; then
    echo "skipped: needs root, apt-get and python3"
    exit 77
fi

box="$(mktemp -d /tmp/kovra_setup_lock_XXXXXX)"
holder=""
cleanup() {
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    rm -rf "$box"
}
trap cleanup EXIT

mkdir -p "$box/dpkg/updates" "$box/dpkg/info" "$box/lists/partial" "$box/cache/archives/partial" "$box/state" \
         "$box/etc/sources.list.d" "$box/etc/preferences.d" "$box/etc/apt.conf.d" "$box/log"
: > "$box/dpkg/status"
: > "$box/etc/sources.list"
cat > "$box/apt.conf" <<EOF
Dir::State "$box/state";
Dir::State::status "$box/dpkg/status";
Dir::State::Lists "$box/lists";
Dir::Cache "$box/cache";
Dir::Etc::sourcelist "$box/etc/sources.list";
Dir::Etc::sourceparts "$box/etc/sources.list.d";
Dir::Etc::preferencesparts "$box/etc/preferences.d";
Dir::Etc::parts "$box/etc/apt.conf.d";
Dir::Log "$box/log";
Dir::Bin::dpkg "/bin/false";
EOF

# Holds LOCKFILE for SECONDS, as apt does (an fcntl write lock), and returns
# once it holds it.
hold() {
    rm -f "$box/held"
    python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[3], "w").close()
time.sleep(float(sys.argv[2]))' "$1" "$2" "$box/held" &
    holder=$!
    for _ in $(seq 1 200); do [ -e "$box/held" ] && return 0; sleep 0.05; done
    echo "the lock helper did not take $1" >&2
    exit 1
}

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Runs setup.sh in the box with the given wait; sets `status`, `took`, `out`.
run_setup() {
    local start=$SECONDS
    status=0
    out="$(APT_CONFIG="$box/apt.conf" DPKG_ADMINDIR="$box/dpkg" KOVRA_APT_LOCK_TIMEOUT="$1" \
           bash "$root/tools/setup.sh" 2>&1)" || status=$?
    took=$((SECONDS - start))
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=""
}

gives_up_message="another package manager still holds its lock"

for lock in dpkg/lock-frontend lists/lock; do
    hold "$box/$lock" 3
    run_setup 60
    echo "--- $lock held for 3 s: exit $status after $took s"
    echo "$out"
    # With the lock free again, apt-get gets on to the packages, which this
    # box cannot give.
    [[ "$out" == *"Unable to locate package"* ]] || fail "$lock: setup.sh did not get past the lock"
    [[ "$out" != *"$gives_up_message"* ]] || fail "$lock: setup.sh gave up although the lock came free"
    ((took >= 2)) || fail "$lock: setup.sh did not wait for the lock ($took s)"
done

hold "$box/dpkg/lock-frontend" 30
run_setup 3
echo "--- dpkg/lock-frontend held for longer than a wait of 3 s: exit $status after $took s"
echo "$out"
((status == 1)) || fail "a lock that stays held: exit $status, not 1"
[[ "$out" == *"$gives_up_message after 3 s"* ]] || fail "a lock that stays held: no message saying so"
((took >= 2 && took < 25)) || fail "a lock that stays held: gave up after $took s, not after the wait of 3 s"

((failures == 0)) || exit 1
echo "passed"
