#!/usr/bin/env bash
# Checks what a build installs: `cmake --install` into a temporary prefix and
# the file list of the Debian package `cpack -G DEB` makes, against the list
# of what a sysop is promised; then the installed programs and manual pages
# are tried. Usage: scripts/check_install.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check_install.sh <build dir>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected="$tmp/expected"
{
  for p in veldon veldon-ra veldon-ra-notice veldon-pcb veldon-db veldon-relay; do echo "bin/$p"; done
  for f in sample/*; do echo "share/veldon/$(basename "$f")"; done
  for p in veldon veldon-db veldon-relay veldon-ra veldon-ra-notice veldon-pcb; do echo "share/man/man1/$p.1.gz"; done
  echo share/doc/veldon/README.md
  echo share/doc/veldon/sysop-guide.md
  echo share/doc/veldon/sysop-actions-and-screens.md
  echo share/doc/veldon/network-guide.md
  for f in example.relay mosquitto-veldon.conf veldon.acl mosquitto-hub-bridge.conf seats-board-role.sh; do
    echo "share/doc/veldon/examples/$f"
  done
  for f in veldon.html package.json package-lock.json; do echo "share/doc/veldon/examples/web/$f"; done
  echo lib/systemd/system/veldon-relay@.service
  echo libexec/veldon/make_action_pages.py
} | sort >"$expected"

fail() { echo "check_install: $*" >&2; exit 1; }
same_list() {  # what, file with the list found
  if ! diff -u "$expected" "$2" >"$tmp/diff"; then
    cat "$tmp/diff" >&2
    fail "$1 differs from the expected file list (- expected, + found)"
  fi
}

# Into a temporary prefix.
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$tmp/installed"
same_list "cmake --install" "$tmp/installed"
# install_manifest.txt names every file and link it installed (what a sysop's
# "xargs rm < install_manifest.txt" removes).
sed "s|^$prefix/||" "$build/install_manifest.txt" | sort >"$tmp/manifest"
same_list "install_manifest.txt" "$tmp/manifest"
# --help finds the guides beside the installed program, whatever the prefix.
"$prefix/bin/veldon" --help | grep -qx "  $prefix/share/doc/veldon/" \
  || fail "veldon --help does not name $prefix/share/doc/veldon/"
[ -f "$prefix/share/doc/veldon/sysop-guide.md" ] || fail "no sysop guide in $prefix/share/doc/veldon/"
for p in veldon veldon-ra veldon-ra-notice veldon-pcb veldon-db veldon-relay; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
done
for p in veldon-ra veldon-ra-notice veldon-pcb; do
  [ "$(readlink "$prefix/share/man/man1/$p.1.gz")" = veldon.1.gz ] || fail "$p.1.gz does not point at veldon.1.gz"
done
for page in veldon veldon-db veldon-relay; do
  warnings=$(zcat "$prefix/share/man/man1/$page.1.gz" | groff -man -Tutf8 -wall -z 2>&1)
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done
# The installed tool makes a pub the installed door accepts.
"$prefix/bin/veldon-db" create "$tmp" >/dev/null
"$prefix/bin/veldon-db" check "$tmp" | grep -q "10840 bytes" || fail "installed veldon-db made no 10840-byte pub"
# The installed page maker finds the installed action pages up to date.
[ -x "$prefix/libexec/veldon/make_action_pages.py" ] || fail "make_action_pages.py is not executable"
python3 "$prefix/libexec/veldon/make_action_pages.py" --check "$prefix/share/veldon" >/dev/null \
  || fail "the installed action pages are not what the installed make_action_pages.py makes"
# The relay's unit starts the packaged relay on /etc/veldon/<instance>.relay.
unit="$prefix/lib/systemd/system/veldon-relay@.service"
grep -qx 'ExecStart=/usr/bin/veldon-relay /etc/veldon/%i.relay' "$unit" || fail "the unit does not start /usr/bin/veldon-relay"
grep -qx 'WantedBy=multi-user.target' "$unit" || fail "the unit cannot be enabled"
# The shipped relay settings are settings the installed relay takes: with
# its paths made real and the broker a closed loopback port, status fails
# on the broker (exit 4), not on a setting (exit 1).
ex="$tmp/example.relay"
fd="$tmp/example.password"
( umask 077; echo secret >"$fd" )
# A certificate of an authority of our own: an empty or broken CAFILE is
# itself a start-up error.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=check_install CA" -keyout "$tmp/ca.key" \
  -out "$tmp/ca.crt" >/dev/null 2>&1
sed -e "s|^DATABASE .*|DATABASE $tmp/VELDONDB.ASE|" -e "s|^BROKER .*|BROKER mqtts://127.0.0.1:9|" \
    -e "s|^CAFILE .*|CAFILE $tmp/ca.crt|" -e "s|^CLIENTPASSWORDFILE .*|CLIENTPASSWORDFILE $fd|" \
    "$prefix/share/doc/veldon/examples/example.relay" >"$ex"
set +e
"$prefix/bin/veldon-relay" status "$ex" >"$tmp/status.out" 2>&1
code=$?
set -e
[ "$code" -eq 4 ] || { cat "$tmp/status.out" >&2; fail "the installed relay took the example settings with exit $code, not 4"; }

# The Debian package: the same files under /usr, and its library dependencies.
pkg="$tmp/pkg"
(cd "$build" && cpack -G DEB -B "$pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$pkg"/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort >"$tmp/packaged"
same_list "the .deb" "$tmp/packaged"
[ "$(dpkg-deb -f "$deb" Package)" = veldon ] || fail "package name is not veldon"
dpkg-deb -f "$deb" Depends | grep -q libtelnet || fail "the package does not depend on libtelnet"
dpkg-deb -f "$deb" Depends | grep -q libmosquitto || fail "the package does not depend on libmosquitto"
echo "install: $(wc -l <"$expected") files in the prefix and in $(basename "$deb")"
