#!/bin/bash
# Checks the engine fixture itself, whose failures would otherwise pass unseen.
# Usage: docker_fixture_test.sh refusal FIXTURE   start without a plugin: it fails under CI=true
#                                                 only, and writes its reason either way
#        docker_fixture_test.sh stopped DIR       after stop: nothing it started is left
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }

refusal() {
    local fixture=$1 work ci status
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    for ci in true ""; do
        CI=$ci bash "$fixture" start "$work/docker" "$work/no-such-plugin" >/dev/null 2>&1
        status=$?
        local expected=0
        [ "$ci" = true ] && expected=1
        [ "$status" = "$expected" ] || fail "start under CI='$ci' exited $status, not $expected"
        [ -s "$work/docker/unavailable" ] || fail "start under CI='$ci' wrote no reason"
        [ ! -e "$work/docker/env" ] || fail "start under CI='$ci' wrote an environment"
    done
    echo "the fixture refuses to pass for an engine under CI=true only"
}

stopped() {
    local dir=$1 kind value
    [ -s "$dir/started" ] || { echo "no engine was started: $(cat "$dir/unavailable" 2>/dev/null)"; exit 77; }
    while read -r kind value; do
        case "$kind" in
            pid) ! kill -0 "$value" 2>/dev/null || fail "process $value is still running" ;;
            folder)
                ! awk -v d="$value/" 'index($2, d) == 1 { found = 1 } END { exit !found }' /proc/mounts ||
                    fail "still mounted under $value"
                ;;
        esac
    done <"$dir/started"
    grep -q 'msg="Daemon shutdown complete"' "$dir/dockerd.log" ||
        fail "the engine did not shut down cleanly: $(tail -n 3 "$dir/dockerd.log")"
    echo "the engine shut down cleanly and left no process or mount"
}

case "${1:-}" in
    refusal) refusal "$2" ;;
    stopped) stopped "$2" ;;
    *) echo "usage: docker_fixture_test.sh refusal FIXTURE | stopped DIR" >&2; exit 2 ;;
esac
