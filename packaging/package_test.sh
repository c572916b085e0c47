#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a temporary root with
# dpkg -x (nothing on the system changes) and checks what a user of the package gets:
# the programs start from usr/bin, qmconsole finds its help file and keeps its files in
# the user's data directory, the unit names the installed qmserver.
#   package_test.sh BUILD-DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb --field "$deb" Package | grep -qx quillmar-console || fail "package name"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6 libtinfo6 libclamav12; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/qmconsole usr/bin/qmserver usr/bin/qmsetup usr/bin/qmhelpc \
         usr/share/quillmar/VERAZ.HLP usr/share/quillmar/run-demo.sh \
         usr/share/quillmar/scripts/run.sh usr/share/quillmar/scripts/make-demo-site.sh \
         usr/share/quillmar/signatures/quillmar-test.ndb \
         usr/share/man/man1/qmconsole.1 usr/share/man/man8/qmserver.8 \
         usr/share/man/man1/qmsetup.1 usr/share/man/man1/qmhelpc.1 \
         'usr/lib/systemd/system/qmserver@.service'; do
  [ -e "$root/$f" ] || fail "$f is not in the package"
done
grep -qx 'ExecStart=/usr/bin/qmserver --config /etc/quillmar/%i.conf' "$root/usr/lib/systemd/system/qmserver@.service" \
  || fail "the unit does not start /usr/bin/qmserver"

# The help text, from the unpacked usr/bin, with a data directory of its own.
data="$work/data"
help=$(cd "$work" && XDG_DATA_HOME="$data" "$root/usr/bin/qmconsole" '/?' </dev/null) || fail "qmconsole /? failed"
[[ $help == *"QUILLMAR(tm) NLM Job Console v7.01"* ]] || fail "no title in the help text: $help"
[[ $help == *"/?, /H - This help screen."* ]] || fail "no switches in the help text"
cmp -s "$data/quillmar/VERAZ.HLP" "$root/usr/share/quillmar/VERAZ.HLP" \
  || fail "VERAZ.HLP was not copied into the data directory"
[ "$(ls "$root/usr/bin" | tr '\n' ' ')" = "qmconsole qmhelpc qmserver qmsetup " ] \
  || fail "qmconsole wrote into the install prefix: $(ls "$root/usr/bin")"
"$root/usr/bin/qmserver" --version | grep -qx 'qmserver 7.01' || fail "qmserver --version"
"$root/usr/bin/qmsetup" --help >/dev/null || fail "qmsetup --help"
"$root/usr/bin/qmhelpc" --help >/dev/null || fail "qmhelpc --help"
echo "package $(basename "$deb") unpacks and runs"
