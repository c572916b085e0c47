#!/usr/bin/env bash
# Builds the source package and both Debian packages as a packager does, dpkg-buildpackage
# -us -uc with the build profile nocheck (scripts/package.sh, from a copy of the sources),
# then checks what a Debian maintainer and a user get: lintian finds no error and no
# warning in the .changes (the source package and both binaries), systemd-analyze rates
# the unit's exposure under 4.0, each package holds its files, the binaries are stripped
# and hardened, and the programs run from a temporary root they were unpacked into with
# dpkg-deb -x. Nothing on the system changes, and everything it made goes at its end.
#   package_test.sh SOURCE-DIR
set -euo pipefail
top=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

TMPDIR="$work" bash "$top/scripts/package.sh" --no-setup --out "$work/out" >"$work/package.log" 2>&1 \
  || { cat "$work/package.log"; fail "scripts/package.sh"; }
arch=$(dpkg --print-architecture)
console="$work/out/quillmar-console_7.01_$arch.deb"
server="$work/out/quillmar-server_7.01_$arch.deb"
changes="$work/out/quillmar_7.01_${arch}.changes"
for f in "$console" "$server" "$changes" "$work/out/quillmar_7.01.dsc" "$work/out/quillmar_7.01.tar.xz"; do
  [ -f "$f" ] || fail "$(basename "$f") was not made: $(ls "$work/out")"
done
# The source package is the sources, not a build tree.
tar -tJf "$work/out/quillmar_7.01.tar.xz" >"$work/source.files"
grep -qx 'quillmar-7.01/debian/rules' "$work/source.files" || fail "the source package has no debian/rules"
if grep -E '^quillmar-7.01/(build[^/]*|obj-[^/]*|\.git)/' "$work/source.files" | head -n 3; then
  fail "the source package holds build products"
fi

# lintian on the source package and both binaries: no error and no warning (information
# and pedantic tags are left alone).
lintian --fail-on error,warning --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1 \
  || { cat "$work/lintian.log"; fail "lintian"; }
if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi

# The relations: the libraries from dpkg-shlibdeps, the console recommending the server.
depends_console=$(dpkg-deb --field "$console" Depends)
depends_server=$(dpkg-deb --field "$server" Depends)
for lib in libc6 libstdc++6 libtinfo6 libssl3; do
  [[ $depends_console == *"$lib "* ]] || fail "quillmar-console Depends lacks $lib: $depends_console"
done
for lib in libc6 libstdc++6 libsystemd0 libclamav12 libssl3 passwd; do
  [[ $depends_server == *"$lib"* ]] || fail "quillmar-server Depends lacks $lib: $depends_server"
done
[ "$(dpkg-deb --field "$console" Recommends)" = quillmar-server ] || fail "quillmar-console does not recommend quillmar-server"
dpkg-deb -e "$server" "$work/control"
grep -q "deb-systemd-invoke stop 'qmserver@\*.service'" "$work/control/prerm" || fail "prerm does not stop the instances"
grep -q "deb-systemd-invoke try-restart 'qmserver@\*.service'" "$work/control/postinst" \
  || fail "postinst does not restart the running instances on an upgrade"

root="$work/root"
dpkg-deb -x "$console" "$root"
dpkg-deb -x "$server" "$root"
dpkg-deb --fsys-tarfile "$console" | tar -t >"$work/console.files"
dpkg-deb --fsys-tarfile "$server" | tar -t >"$work/server.files"
package_of() { grep -qx "./$2" "$work/$1.files" || fail "$2 is not in quillmar-$1"; }
for f in usr/bin/qmconsole usr/bin/qmsetup usr/bin/qmhelpc usr/share/quillmar/VERAZ.HLP \
         usr/share/quillmar/run-demo.sh usr/share/quillmar/scripts/run.sh \
         usr/share/man/man1/qmconsole.1.gz usr/share/man/man1/qmsetup.1.gz usr/share/man/man1/qmhelpc.1.gz \
         usr/share/man/man5/quillmar-workstation.5.gz usr/share/doc/quillmar-console/examples/workstation.conf \
         usr/share/doc/quillmar-console/README.md.gz usr/share/doc/quillmar-console/copyright \
         usr/share/doc/quillmar-console/changelog.gz; do
  package_of console "$f"
done
for f in usr/bin/qmserver 'usr/lib/systemd/system/qmserver@.service' usr/share/man/man8/qmserver.8.gz \
         usr/share/man/man5/qmserver.conf.5.gz etc/quillmar/ usr/share/doc/quillmar-server/examples/FS1.conf \
         usr/share/quillmar/signatures/quillmar-test.ndb usr/share/doc/quillmar-server/README.md.gz \
         usr/share/doc/quillmar-server/copyright usr/share/doc/quillmar-server/changelog.gz; do
  package_of server "$f"
done
# No file in both, and no conffile the daemon never reads.
sort "$work/console.files" "$work/server.files" | grep -v '/$' | uniq -d >"$work/both"
[ ! -s "$work/both" ] || fail "in both packages: $(cat "$work/both")"
[ ! -f "$work/control/conffiles" ] || fail "quillmar-server has conffiles: $(cat "$work/control/conffiles")"
grep -q 'GPL-2+ with OpenSSL exception' "$root/usr/share/doc/quillmar-server/copyright" || fail "the copyright file"

# Stripped, and built with the hardening flags: PIE, relro with BIND_NOW, the stack
# protector and the fortified functions.
for program in qmconsole qmsetup qmhelpc qmserver; do
  binary="$root/usr/bin/$program"
  [[ $(readelf -SW "$binary") != *.symtab* ]] || fail "$program is not stripped"
  [[ $(readelf -hW "$binary") == *"Type:"*"DYN "* ]] || fail "$program is not PIE"
  [[ $(readelf -lW "$binary") == *GNU_RELRO* ]] || fail "$program has no relro"
  [[ $(readelf -dW "$binary") == *BIND_NOW* ]] || fail "$program is not linked with BIND_NOW"
done
for program in qmconsole qmserver; do
  symbols=$(readelf --dyn-syms -W "$root/usr/bin/$program")
  [[ $symbols == *__stack_chk_fail* ]] || fail "$program has no stack protector"
  [[ $symbols == *_chk@* ]] || fail "$program has no fortified functions"
done

# The unit: started as the installed program, readiness by notification, after the
# network is online, a missing volume directory no obstacle, a refused description not
# retried, and confined enough that systemd rates its exposure under 4.0.
unit="$root/usr/lib/systemd/system/qmserver@.service"
for line in 'ExecStart=/usr/bin/qmserver --config /etc/quillmar/%i.conf' 'Type=notify' \
            'Wants=network-online.target' 'After=network-online.target' 'ReadWritePaths=-/srv/quillmar/%i' \
            'RestartPreventExitStatus=2'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
systemd-analyze security --offline=yes --no-pager "$unit" >"$work/security.log" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || { cat "$work/security.log"; fail "systemd-analyze gave no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e < 4.0) }' || { cat "$work/security.log"; fail "the unit's exposure is $exposure"; }

# The programs, from the unpacked usr/bin; the console with a data directory of its own.
data="$work/data"
help=$(cd "$work" && XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data/config" "$root/usr/bin/qmconsole" '/?' </dev/null) \
  || fail "qmconsole /? failed"
[[ $help == *"QUILLMAR(tm) NLM Job Console v7.01"* ]] || fail "no title in the help text: $help"
[[ $help == *"/?, /H - This help screen."* ]] || fail "no switches in the help text"
cmp -s "$data/quillmar/VERAZ.HLP" "$root/usr/share/quillmar/VERAZ.HLP" \
  || fail "VERAZ.HLP was not copied into the data directory"
[ "$(ls "$root/usr/bin" | tr '\n' ' ')" = "qmconsole qmhelpc qmserver qmsetup " ] \
  || fail "qmconsole wrote into the install prefix: $(ls "$root/usr/bin")"
[ "$("$root/usr/bin/qmserver" --version)" = "qmserver 7.01" ] || fail "qmserver --version"
[[ $("$root/usr/bin/qmserver" --help) == "Usage: qmserver"* ]] || fail "qmserver --help"
for program in qmsetup qmhelpc; do
  "$root/usr/bin/$program" --help >/dev/null || fail "$program --help"
  [ "$("$root/usr/bin/$program" --version)" = "$program 7.01" ] || fail "$program --version"
done
echo "packages $(basename "$console") and $(basename "$server") with their source package: lintian clean, unit exposure $exposure, unpack and run"
