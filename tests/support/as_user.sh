#!/usr/bin/env bash
# Runs the cases of a test program whose outcome depends on who runs them (permissions,
# read-only files, confinement, the program directory) as an unprivileged user: run by
# root, as the user nobody from a copy of the programs that nobody may read, with a
# temporary directory of its own and a PATH such a user has (root's may name directories
# nobody may search); run by anyone else, as that user.
#   as_user.sh TEST_PROGRAM GTEST_FILTER
set -euo pipefail
program=$1
filter=$2
if [ "$(id -u)" -ne 0 ]; then
  exec "$program" --gtest_filter="$filter"
fi
nobody=65534
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
# The test, the programs it starts from beside itself, and the build's share/ (the test
# signature) beside bin/.
bin=$(dirname "$program")
if [ -d "$bin/../share" ]; then cp -r "$bin/../share" "$work/"; fi
cp "$program" "$work/bin/"
for beside in qmconsole qmserver qmsetup qmhelpc VERAZ.HLP; do
  if [ -e "$bin/$beside" ]; then cp "$bin/$beside" "$work/bin/"; fi
done
chmod -R a+rX "$work"
chown "$nobody:$nobody" "$work/tmp"
cd "$work/tmp"
setpriv --reuid=$nobody --regid=$nobody --clear-groups -- \
  env HOME="$work/tmp" TMPDIR="$work/tmp" XDG_DATA_HOME="$work/tmp/data" PATH=/usr/local/bin:/usr/bin:/bin \
  "$work/bin/$(basename "$program")" --gtest_filter="$filter"
