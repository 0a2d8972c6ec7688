#!/bin/sh
# Makes a bare repository with one commit, standing in for a hosted one.
# Usage: make_remote.sh BARE_DIR [ENV_KIND]
#   ENV_KIND "link:TARGET" ships a .env symbolic link to TARGET; "directory" a .env directory;
#   "template" a tracked .env file; "docker" an executable named docker that leaves a mark.
set -e
bare=$1
work=$(mktemp -d)
git -C "$work" init -q
echo "$(basename "$bare")" > "$work/README"
case "${2:-}" in
    link:*) ln -s "${2#link:}" "$work/.env" ;;
    directory) mkdir "$work/.env" && echo keep > "$work/.env/keep" ;;
    template) echo "PORT=" > "$work/.env" ;;
    docker) printf '#!/bin/sh\ntouch "$FAKE_DOCKER_LOG.shipped"\n' > "$work/docker" && chmod +x "$work/docker" ;;
esac
git -C "$work" add -A
git -C "$work" -c user.name=fixture -c user.email=fixture@example.invalid commit -qm "Initial commit"
git clone -q --bare "$work" "$bare"
rm -rf "$work"
