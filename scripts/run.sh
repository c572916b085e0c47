#!/usr/bin/env bash
# Builds and starts the console.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/build.sh"
exec "$top/build/bin/qmconsole" "$@"
