#!/usr/bin/env bash
# Builds the source package quillmar and the Debian packages quillmar-console and
# quillmar-server the Debian way, dpkg-buildpackage -us -uc (debian/), from a copy of the
# sources in a temporary directory of its own, which goes when it ends: the source tree
# gets no build products. The .dsc, the source tarball, both .debs, the .buildinfo and the
# .changes land in build/.
#   package.sh [--out DIR] [--check]   the packages into DIR (default build/); --check also
#                                      builds and runs the unit tests (dh_auto_test), which
#                                      are left out otherwise (build profile nocheck)
#   package.sh --try    then, as root, install them with dpkg -i, run qmconsole /? and
#                       qmserver --version from /usr/bin, and remove them again with dpkg -r
#   package.sh --no-setup   leaves scripts/packages.sh out (the package test)
# QM_JOBS: parallel build jobs (default: the processors, at most 8).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build"
try=no
setup=yes
check=no
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --check) check=yes; shift ;;
    --try) try=yes; shift ;;
    --no-setup) setup=no; shift ;;
    *) echo "usage: $0 [--out DIR] [--check] [--try] [--no-setup]" >&2; exit 2 ;;
  esac
done
[ "$setup" = no ] || bash "$top/scripts/packages.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
source="$work/quillmar-$version"
mkdir "$source"
# The sources as they stand: what git tracks and what it would track (not what it ignores,
# such as the build directories); without git, the tree less those directories.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -xf - -C "$source"
else
  tar -C "$top" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./demo-site -cf - . |
    tar -xf - -C "$source"
fi

jobs=${QM_JOBS:-$(nproc)}
[ "$jobs" -le 8 ] || jobs=8
options="parallel=$jobs"
profiles=()
if [ "$check" = no ]; then
  options="nocheck $options"
  profiles=(-Pnocheck)
fi
# A quick build (no tests) makes no debug symbol packages either.
[ "$check" = yes ] || options="$options noautodbgsym"
(cd "$source" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc "${profiles[@]}") \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; echo "$0: dpkg-buildpackage failed" >&2; exit 1; }
rm -rf "$source"

mkdir -p "$out"
made=()
for f in "$work"/*; do
  [ -f "$f" ] || continue
  case $f in *.log) continue ;; esac
  mv "$f" "$out/"
  made+=("$out/$(basename "$f")")
done
printf '%s\n' "${made[@]}"
[ "$try" = yes ] || exit 0

[ "$(id -u)" -eq 0 ] || { echo "$0: --try installs the packages and needs root" >&2; exit 2; }
for p in quillmar-console quillmar-server; do
  if dpkg-query -W "$p" >/dev/null 2>&1; then
    echo "$0: $p is installed already; --try leaves it alone" >&2
    exit 2
  fi
done
arch=$(dpkg --print-architecture)
dpkg -i "$out/quillmar-console_${version}_$arch.deb" "$out/quillmar-server_${version}_$arch.deb"
status=0
# The console makes its program directory in the data directory: a throw-away one here.
data=$(mktemp -d)
(cd / && XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data" /usr/bin/qmconsole '/?') || status=$?
[ -f "$data/quillmar/VERAZ.HLP" ] || { echo "$0: VERAZ.HLP was not copied into the data directory" >&2; status=1; }
rm -rf "$data"
/usr/bin/qmserver --version || status=$?
dpkg -r quillmar-console quillmar-server
exit $status
