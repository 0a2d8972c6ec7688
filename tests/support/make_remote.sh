#!/bin/sh
# Makes a bare repository with one commit, standing in for a hosted one.
# Usage: make_remote.sh BARE_DIR [KIND]
#   KIND "link:TARGET" ships a .env symbolic link to TARGET; "directory" a .env directory;
#   "template" a tracked .env file; "docker" an executable named docker that leaves a mark;
#   "compose:IMAGE" a compose project of one service, on IMAGE, that reads every key of the
#   server's .env both as its env_file and through interpolation, into labels.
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
    compose:*)
        printf 'services:\n  api:\n    image: %s\n    env_file: .env\n    labels:\n' "${2#compose:}" > "$work/compose.yaml"
        for key in PORT SECRET_KEY MONGO_URI MONGO_INITDB_ROOT_USERNAME MONGO_INITDB_ROOT_PASSWORD \
            MONGO_DATABASE DEBUGGING EMAIL_SENDER EMAIL_USER EMAIL_PASS EMAIL_SMTP_HOST EMAIL_SMTP_PORT; do
            printf '      %s: "${%s-}"\n' "$key" "$key" >> "$work/compose.yaml"
        done ;;
esac
git -C "$work" add -A
git -C "$work" -c user.name=fixture -c user.email=fixture@example.invalid commit -qm "Initial commit"
git clone -q --bare "$work" "$bare"
rm -rf "$work"
