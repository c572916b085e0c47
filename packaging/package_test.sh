#!/usr/bin/env bash
# Builds both Debian packages from the source tree with the packaging flags in a build of
# its own (scripts/package.sh), then checks what a Debian maintainer and a user get:
# lintian finds no error and no warning, systemd-analyze rates the unit's exposure under
# 4.0, every file the install makes is in one package, the binaries are stripped and
# hardened, and the programs run from a temporary root they were unpacked into with
# dpkg-deb -x. Nothing on the system changes.
#   package_test.sh SOURCE-DIR
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

QM_JOBS=4 bash "$top/scripts/package.sh" --no-setup --build-dir "$work/build" --out "$work/out" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "scripts/package.sh"; }
console="$work/out/quillmar-console_7.01_$(dpkg --print-architecture).deb"
server="$work/out/quillmar-server_7.01_$(dpkg --print-architecture).deb"
[ -f "$console" ] && [ -f "$server" ] || fail "the packages are not both there: $(ls "$work/out")"

# lintian: no error and no warning (information and pedantic tags are left alone).
lintian --fail-on error,warning --tag-display-limit 0 "$console" "$server" >"$work/lintian.log" 2>&1 \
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
dpkg-deb --ctrl-tarfile "$server" | tar -t >"$work/server.control"
grep -qx './prerm' "$work/server.control" || fail "quillmar-server has no prerm"

root="$work/root"
dpkg-deb -x "$console" "$root"
dpkg-deb -x "$server" "$root"

# Each package holds its part of the install, and together they hold all of it.
DESTDIR="$work/full" cmake --install "$work/build" --prefix /usr >/dev/null
(cd "$work/full" && find . ! -type d | sort) >"$work/installed"
dpkg-deb --fsys-tarfile "$console" | tar -t >"$work/console.files"
dpkg-deb --fsys-tarfile "$server" | tar -t >"$work/server.files"
cat "$work/console.files" "$work/server.files" | grep -v '/$' | sort >"$work/packaged"
diff "$work/installed" "$work/packaged" >"$work/files.diff" || { cat "$work/files.diff"; fail "the packages and the install differ"; }
package_of() { grep -qx "./$2" "$work/$1.files" || fail "$2 is not in quillmar-$1"; }
for f in usr/bin/qmconsole usr/bin/qmsetup usr/bin/qmhelpc usr/share/quillmar/VERAZ.HLP \
         usr/share/quillmar/run-demo.sh usr/share/quillmar/scripts/run.sh \
         usr/share/man/man1/qmconsole.1.gz usr/share/man/man1/qmsetup.1.gz usr/share/man/man1/qmhelpc.1.gz \
         usr/share/doc/quillmar-console/README.md usr/share/doc/quillmar-console/copyright; do
  package_of console "$f"
done
for f in usr/bin/qmserver 'usr/lib/systemd/system/qmserver@.service' usr/share/man/man8/qmserver.8.gz \
         etc/quillmar/ usr/share/quillmar/server.conf.example usr/share/quillmar/signatures/quillmar-test.ndb \
         usr/share/doc/quillmar-server/README.md \
         usr/share/doc/quillmar-server/copyright usr/share/doc/quillmar-server/changelog.gz; do
  package_of server "$f"
done
if grep -q '^\./usr/share/quillmar/signatures/' "$work/installed"; then
  grep -q '^\./usr/share/quillmar/signatures/.' "$work/server.files" \
    || fail "the test signatures are not in quillmar-server"
fi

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

# The unit: started as the installed program, readiness by notification, and confined
# enough that systemd rates its exposure under 4.0.
unit="$root/usr/lib/systemd/system/qmserver@.service"
grep -qx 'ExecStart=/usr/bin/qmserver --config /etc/quillmar/%i.conf' "$unit" || fail "the unit does not start /usr/bin/qmserver"
grep -qx 'Type=notify' "$unit" || fail "the unit is not Type=notify"
systemd-analyze security --offline=yes --no-pager "$unit" >"$work/security.log" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || { cat "$work/security.log"; fail "systemd-analyze gave no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e < 4.0) }' || { cat "$work/security.log"; fail "the unit's exposure is $exposure"; }

# The programs, from the unpacked usr/bin; the console with a data directory of its own.
data="$work/data"
help=$(cd "$work" && XDG_DATA_HOME="$data" "$root/usr/bin/qmconsole" '/?' </dev/null) || fail "qmconsole /? failed"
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
echo "packages $(basename "$console") and $(basename "$server"): lintian clean, unit exposure $exposure, unpack and run"
