#!/bin/sh
# Makes a bare repository with one commit, standing in for a hosted one.
# Usage: make_remote.sh BARE_DIR [KIND]
#   KIND "link:TARGET" ships a .env symbolic link to TARGET; "directory" a .env directory;
#   "template" a tracked .env file; "docker" an executable named docker that leaves a mark;
#   "compose:IMAGE" a compose project of one service, on IMAGE, that reads every key of the
#   server's .env both as its env_file and through interpolation, into labels; "services:IMAGE"
#   a runnable project on a busybox IMAGE: api with a health check and mongodb without, and
#   "failing:IMAGE" the same with a worker that exits with 3 after two log lines, 4 s in;
#   "logging:IMAGE" a ticker that logs a line a second and a service that exits at once
#   with "bad config" on its standard error.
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
    services:*|failing:*)
        image=${2#*:}
        # No network: the test engine runs without a bridge. PID 1 ignores TERM; KILL after 1 s.
        cat > "$work/compose.yaml" <<EOF
services:
  api:
    image: $image
    network_mode: none
    stop_grace_period: 1s
    command: ["/bin/busybox", "sh", "-c", "/bin/busybox touch /tmp/ok; exec /bin/busybox sleep 600"]
    healthcheck:
      test: ["CMD", "/bin/busybox", "test", "-e", "/tmp/ok"]
      interval: 1s
      timeout: 2s
      retries: 3
  mongodb:
    image: $image
    network_mode: none
    stop_grace_period: 1s
EOF
        if [ "${2%%:*}" = failing ]; then
            cat >> "$work/compose.yaml" <<EOF
  worker:
    image: $image
    network_mode: none
    command: ["/bin/busybox", "sh", "-c", "echo starting the worker; /bin/busybox sleep 4; echo no database at mongodb:27017 >&2; exit 3"]
    healthcheck:  # never healthy: --wait waits for it until it exits, api healthy by then
      test: ["CMD", "/bin/busybox", "false"]
      interval: 1s
      retries: 30
EOF
        fi ;;
    logging:*)
        cat > "$work/compose.yaml" <<EOF
services:
  ticker:
    image: ${2#*:}
    network_mode: none
    stop_grace_period: 1s
    command: ["/bin/busybox", "sh", "-c", "while :; do /bin/busybox date +tick-%s; /bin/busybox sleep 1; done"]
  broken:
    image: ${2#*:}
    network_mode: none
    command: ["/bin/busybox", "sh", "-c", "echo 'bad config: no SECRET_KEY' >&2; exit 1"]
EOF
        ;;
esac
git -C "$work" add -A
git -C "$work" -c user.name=fixture -c user.email=fixture@example.invalid commit -qm "Initial commit"
git clone -q --bare "$work" "$bare"
rm -rf "$work"
