#!/bin/sh
# scripts/fetch-compose-plugin against stand-ins for apt-get and apt-cache: it takes the suite's
# version only when that is 2.26, installs the plugin from the downloaded package, and fetches
# nothing again while that version is in place.
# Usage: fetch_compose_plugin_test.sh SCRIPT
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A package that holds a plugin which prints its name.
package=$work/package
mkdir -p "$package/DEBIAN" "$package/usr/libexec/docker/cli-plugins"
printf 'Package: docker-compose\nVersion: 1\nArchitecture: all\nMaintainer: t <t@example.invalid>\nDescription: t\n' \
    >"$package/DEBIAN/control"
printf '#!/bin/sh\necho the fixture plugin\n' >"$package/usr/libexec/docker/cli-plugins/docker-compose"
chmod 755 "$package/usr/libexec/docker/cli-plugins/docker-compose"
dpkg-deb --build "$package" "$work/docker-compose.deb" >/dev/null

bin=$work/bin
mkdir -p "$bin"
cat >"$bin/apt-cache" <<STAND_IN
#!/bin/sh
echo "apt-cache \$*" >>"$work/calls"
. /etc/os-release
case "\$*" in
    *"policy docker-compose") echo "  Candidate: \$FAKE_VERSION" ;;
    policy) echo " 500 file:/fixture-archive \$VERSION_CODENAME/main amd64 Packages" ;;
esac
STAND_IN
cat >"$bin/apt-get" <<STAND_IN
#!/bin/sh
echo "apt-get \$*" >>"$work/calls"
case "\$*" in
    *download*) cp "$work/docker-compose.deb" "docker-compose_\${FAKE_VERSION}_all.deb" ;;
esac
STAND_IN
chmod 755 "$bin/apt-cache" "$bin/apt-get"

fetch() { FAKE_VERSION=$1 PATH="$bin:$PATH" sh "$script" "$work/plugin" >"$work/out" 2>&1; }
downloads() { grep -c ' download ' "$work/calls" || true; }

fetch 2.30.0-1 && fail "took version 2.30.0-1"
grep -q "is '2.30.0-1', not 2.26" "$work/out" || fail "no reason given: $(cat "$work/out")"
[ ! -e "$work/plugin/cli-plugins/docker-compose" ] || fail "installed a plugin of 2.30"
[ "$(downloads)" = 0 ] || fail "downloaded version 2.30"

fetch 2.26.1-4 || fail "refused 2.26.1-4: $(cat "$work/out")"
[ "$("$work/plugin/cli-plugins/docker-compose")" = "the fixture plugin" ] || fail "no plugin installed"
grep -q "sources.list" "$work/calls" || fail "apt was not given a private sources list"
grep -q "file:/fixture-archive [a-z]* main" \
    "$work/plugin/apt/sources.list" || fail "sources list: $(cat "$work/plugin/apt/sources.list")"

fetch 2.26.1-4 || fail "refused 2.26.1-4 the second time: $(cat "$work/out")"
[ "$(downloads)" = 1 ] || fail "fetched the same version again"
grep -q "docker compose plugin 2.26.1-4" "$work/out" || fail "version not logged: $(cat "$work/out")"

fetch 2.26.1-5 || fail "refused 2.26.1-5: $(cat "$work/out")"
[ "$(downloads)" = 2 ] || fail "kept the old version's plugin for a new one"
echo "fetch-compose-plugin checks passed"
