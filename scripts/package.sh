#!/usr/bin/env bash
# Builds the Debian package quillmar-console into build/ (quillmar-console_7.01_ARCH.deb).
#   package.sh          build and package
#   package.sh --try    then, as root, install it with dpkg -i, run qmconsole /? and
#                       qmserver --version from /usr/bin, and remove it again with dpkg -r
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh"
cpack --config "$top/build/CPackConfig.cmake" -B "$top/build/package" >"$top/build/package.log" 2>&1 \
  || { cat "$top/build/package.log" >&2; exit 1; }
mv "$top"/build/package/*.deb "$top/build/"
deb=$(ls "$top"/build/quillmar-console_*.deb)
echo "$deb"
[ "${1:-}" = "--try" ] || exit 0
[ "$(id -u)" -eq 0 ] || { echo "$0: --try installs the package and needs root" >&2; exit 2; }
if dpkg-query -W quillmar-console >/dev/null 2>&1; then
  echo "$0: quillmar-console is installed already; --try leaves it alone" >&2
  exit 2
fi
dpkg -i "$deb"
status=0
# The console makes its program directory in the data directory: a throw-away one here.
data=$(mktemp -d)
(cd / && XDG_DATA_HOME="$data" /usr/bin/qmconsole '/?') || status=$?
[ -f "$data/quillmar/VERAZ.HLP" ] || { echo "$0: VERAZ.HLP was not copied into the data directory" >&2; status=1; }
rm -rf "$data"
/usr/bin/qmserver --version || status=$?
dpkg -r quillmar-console
exit $status
