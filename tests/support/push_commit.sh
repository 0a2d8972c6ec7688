#!/bin/sh
# Adds a commit to a bare repository, standing in for one pushed to a hosted repository.
# Usage: push_commit.sh BARE_DIR SUBJECT [FILE CONTENT]...
#   Each FILE (a path in the work tree) gets CONTENT, a printf format. With REWRITE=1 the commit
#   takes the place of the last one, force-pushed, as when a remote rewrites its history.
set -e
bare=$1
subject=$2
shift 2
work=$(mktemp -d)
git clone -q "$bare" "$work"
while [ $# -ge 2 ]; do
    mkdir -p "$(dirname "$work/$1")"
    printf "$2" > "$work/$1"
    shift 2
done
git -C "$work" add -A
if [ "${REWRITE:-}" = 1 ]; then
    git -C "$work" -c user.name=fixture -c user.email=fixture@example.invalid commit -q --amend -m "$subject"
    git -C "$work" push -q --force origin HEAD
else
    git -C "$work" -c user.name=fixture -c user.email=fixture@example.invalid commit -q --allow-empty -m "$subject"
    git -C "$work" push -q origin HEAD
fi
rm -rf "$work"
