#!/bin/bash
# A private Docker engine and registry on loopback for the tests of the real pull and of the
# server's start, with a small image, one of three 4 MB layers and a runnable one (Debian's
# static busybox, built from scratch) pushed to the registry and then removed from the engine.
# Usage: docker_engine.sh start DIR PLUGIN | docker_engine.sh stop DIR
#   start writes DIR/env (DOCKER_HOST, DOCKER_CONFIG holding PLUGIN, REGISTRY, IMAGE,
#   LAYERED_IMAGE, BUSYBOX_IMAGE) once both
#   answer. Where they cannot run it writes the reason to DIR/unavailable instead, and fails
#   under CI=true, so that a machine without them never passes for one with them.
#   Either way DIR/summary says what there is, for the log.
#   stop ends both by their pids and unmounts what the engine left mounted. DIR/started keeps
#   the pids and folders that start used, for docker_fixture_test.sh.
set -u
action=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
plugin=${3:-}

# A unix socket's path holds at most 107 bytes; containerd's lie deepest under the exec root.
runtime_dir() {
    if [ ${#dir} -le 60 ]; then
        echo "$dir/run"
    else
        [ -s "$dir/runtime" ] || mktemp -d /tmp/server_setup_docker.XXXXXX >"$dir/runtime"
        cat "$dir/runtime"
    fi
}

stop_pid() {
    local file=$1 pid
    pid=$(cat "$file" 2>/dev/null) || return 0
    if kill "$pid" 2>/dev/null; then
        for _ in $(seq 1 150); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$file"
}

stop() {
    local run
    run=$(runtime_dir)
    stop_pid "$dir/dockerd.pid"
    stop_pid "$dir/registry.pid"
    # The engine bind-mounts its data root onto itself, and may leave it so; deepest first.
    awk -v dir="$dir/" -v run="$run/" 'index($2, dir) == 1 || index($2, run) == 1 { print $2 }' \
        /proc/mounts | sort -r | while read -r mount; do umount "$mount" || umount -l "$mount"; done
    rm -rf "$dir/root" "$dir/registry" "$run" "$dir/runtime" "$dir/env" "$dir/unavailable"
}

unavailable() {
    echo "docker_engine: $1" >&2
    echo "no engine: $1" >"$dir/summary"
    for log in "$dir/dockerd.log" "$dir/registry.log"; do
        [ -s "$log" ] && { echo "--- $log:"; tail -n 20 "$log"; } >&2
    done
    stop_pid "$dir/dockerd.pid"
    stop_pid "$dir/registry.pid"
    rm -f "$dir/env"
    echo "$1" >"$dir/unavailable"
    [ "${CI:-}" = true ] && exit 1
    exit 0
}

# A port that nothing on loopback listens on now.
free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 20000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
    return 1
}

wait_for() {
    for _ in $(seq 1 300); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

start() {
    stop
    rm -f "$dir/unavailable" "$dir/summary" "$dir/dockerd.log" "$dir/registry.log" "$dir/started"
    [ "$(id -u)" -eq 0 ] || unavailable "the engine runs as root only"
    for program in dockerd docker docker-registry; do
        command -v "$program" >/dev/null || unavailable "$program is not installed"
    done
    local busybox=/bin/busybox
    file -L "$busybox" 2>/dev/null | grep -q "statically linked" ||
        unavailable "no static busybox at $busybox (busybox-static)"
    [ -x "$plugin" ] || unavailable "no compose plugin at '$plugin' (scripts/install-deps test)"
    local run port
    run=$(runtime_dir)
    mkdir -p "$run" "$dir/root" "$dir/registry" "$dir/config/cli-plugins" "$dir/image"
    ln -sf "$plugin" "$dir/config/cli-plugins/docker-compose"
    port=$(free_port) || unavailable "no free port on loopback"
    printf 'version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
        "$dir/registry" "$port" >"$dir/registry.yml"
    docker-registry serve "$dir/registry.yml" >"$dir/registry.log" 2>&1 &
    echo $! >"$dir/registry.pid"
    # What was started, kept after stop for the check that nothing of it is left.
    { echo "pid $!"; echo "folder $dir"; echo "folder $run"; } >"$dir/started"
    echo '{}' >"$dir/daemon.json"  # nothing of the machine's own engine settings
    dockerd --config-file "$dir/daemon.json" --data-root "$dir/root" --exec-root "$run/exec" \
        --pidfile "$run/dockerd.pid" -H "unix://$run/sock" --bridge=none --iptables=false \
        --ip6tables=false --storage-driver=vfs >"$dir/dockerd.log" 2>&1 &
    echo $! >"$dir/dockerd.pid"
    echo "pid $!" >>"$dir/started"

    export DOCKER_HOST="unix://$run/sock" DOCKER_CONFIG="$dir/config"
    wait_for docker version || unavailable "the engine did not answer on $DOCKER_HOST"
    wait_for bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || unavailable "the registry did not listen"
    local image="127.0.0.1:$port/server-setup/fixture:1"
    echo "made for the tests of server_setup" >"$dir/image/README"
    tar -C "$dir/image" -c . | docker import - "$image" >/dev/null &&
        docker push -q "$image" >/dev/null && docker rmi "$image" >/dev/null ||
        unavailable "could not push $image"
    # Built from scratch by the classic builder, which needs nothing from a network.
    local layered="127.0.0.1:$port/server-setup/layers:1"
    mkdir -p "$dir/layers"
    for i in 1 2 3; do head -c 4000000 /dev/urandom >"$dir/layers/layer$i"; done
    printf 'FROM scratch\nCOPY layer1 /\nCOPY layer2 /\nCOPY layer3 /\n' >"$dir/layers/Dockerfile"
    DOCKER_BUILDKIT=0 docker build -q -t "$layered" "$dir/layers" >/dev/null 2>&1 &&
        docker push -q "$layered" >/dev/null && docker rmi "$layered" >/dev/null ||
        unavailable "could not push $layered"
    # A shell and its tools, and an empty /tmp for a health check's mark.
    local runnable="127.0.0.1:$port/server-setup/busybox:1"
    mkdir -p "$dir/busybox/tmp"
    cp "$busybox" "$dir/busybox/busybox"
    printf 'FROM scratch\nCOPY busybox /bin/busybox\nCOPY tmp /tmp\nCMD ["/bin/busybox", "sleep", "600"]\n' \
        >"$dir/busybox/Dockerfile"
    DOCKER_BUILDKIT=0 docker build -q -t "$runnable" "$dir/busybox" >/dev/null 2>&1 &&
        docker push -q "$runnable" >/dev/null && docker rmi "$runnable" >/dev/null ||
        unavailable "could not push $runnable"
    printf 'DOCKER_HOST=%s\nDOCKER_CONFIG=%s\nREGISTRY=127.0.0.1:%s\nIMAGE=%s\nLAYERED_IMAGE=%s\nBUSYBOX_IMAGE=%s\n' \
        "$DOCKER_HOST" "$DOCKER_CONFIG" "$port" "$image" "$layered" "$runnable" >"$dir/env"
    echo "client $(docker version --format '{{.Client.Version}}')," \
        "engine $(docker version --format '{{.Server.Version}}') on $DOCKER_HOST," \
        "compose $(docker compose version --short), registry on 127.0.0.1:$port, $image pushed" |
        tee "$dir/summary"
}

case "$action" in
    start) start ;;
    stop) stop ;;
    *) echo "usage: docker_engine.sh start DIR PLUGIN | stop DIR" >&2; exit 2 ;;
esac
