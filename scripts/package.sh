#!/usr/bin/env bash
# Builds the Debian packages quillmar-console and quillmar-server with Debian's build and
# hardening flags (dpkg-buildflags) in a build of their own, and puts them into build/.
#   package.sh [--build-dir DIR] [--out DIR]   build and package (default build-deb/, build/)
#   package.sh --try    then, as root, install them with dpkg -i, run qmconsole /? and
#                       qmserver --version from /usr/bin, and remove them again with dpkg -r
#   package.sh --no-setup   leaves scripts/packages.sh out (the package test)
# Warnings show but do not stop this build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-deb"
out="$top/build"
try=no
setup=yes
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --try) try=yes; shift ;;
    --no-setup) setup=no; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR] [--try] [--no-setup]" >&2; exit 2 ;;
  esac
done
[ "$setup" = no ] || bash "$top/scripts/packages.sh"

# hardening=+all: stack protector, _FORTIFY_SOURCE, relro with BIND_NOW, PIE.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DQM_BUILD_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "${QM_JOBS:-$(nproc)}" \
      --target qmconsole qmserver qmsetup qmhelpc help_file man_pages package_changelog
cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" >"$dir/package.log" 2>&1 \
  || { cat "$dir/package.log" >&2; exit 1; }
mkdir -p "$out"
debs=()
for deb in "$dir"/package/*.deb; do
  mv "$deb" "$out/"
  debs+=("$out/$(basename "$deb")")
done
printf '%s\n' "${debs[@]}"
[ "$try" = yes ] || exit 0

[ "$(id -u)" -eq 0 ] || { echo "$0: --try installs the packages and needs root" >&2; exit 2; }
for p in quillmar-console quillmar-server; do
  if dpkg-query -W "$p" >/dev/null 2>&1; then
    echo "$0: $p is installed already; --try leaves it alone" >&2
    exit 2
  fi
done
dpkg -i "${debs[@]}"
status=0
# The console makes its program directory in the data directory: a throw-away one here.
data=$(mktemp -d)
(cd / && XDG_DATA_HOME="$data" /usr/bin/qmconsole '/?') || status=$?
[ -f "$data/quillmar/VERAZ.HLP" ] || { echo "$0: VERAZ.HLP was not copied into the data directory" >&2; status=1; }
rm -rf "$data"
/usr/bin/qmserver --version || status=$?
dpkg -r quillmar-console quillmar-server
exit $status
