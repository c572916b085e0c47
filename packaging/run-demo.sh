#!/usr/bin/env bash
# The demo on the installed programs: two simulated file servers and the console against
# them, as scripts/run.sh runs it in the source tree.
#   run-demo.sh [--site DIR] [console switches...]
# The site is $XDG_DATA_HOME/quillmar/demo-site (~/.local/share/quillmar/demo-site) unless
# --site or QM_DEMO_SITE names another; the programs are the ones of this install unless
# QM_BIN_DIR names others.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QM_BIN_DIR=${QM_BIN_DIR:-$(cd "$here/../../bin" && pwd)}
export QM_HELP_FILE=${QM_HELP_FILE:-$here/VERAZ.HLP}
data=${XDG_DATA_HOME:-${HOME:?}/.local/share}
export QM_DEMO_SITE=${QM_DEMO_SITE:-$data/quillmar/demo-site}
exec bash "$here/scripts/run.sh" "$@"
