#!/usr/bin/env bash
# Makes a sample site for the console: two simulated file servers, FS1 and FS2, each with
# a SYS volume, users ADMIN and GUEST, a connection for this workstation, an NLM and a
# state directory, the console's program directory with the help file in it, and the
# project's test signature in DIR/signatures, the only one the servers load.
#   make-demo-site.sh DIR [VERAZ.HLP]
# Whatever already exists in DIR is kept (only the help file and the test signature are
# refreshed when newer, and a server description of an older site gets what it lacks: a
# signatures line, a key for each connection): the volumes, the server descriptions (and the
# password and keys in them), the job lists and the servers' state survive a second run.
# Every connection has a key of its own, made here from the kernel's random source; the
# run script gives the workstation the same key.
# The NLM password of a new site is DEMO, or QM_DEMO_PASSWORD when that is set.
set -euo pipefail

usage() { echo "usage: $0 DIR [VERAZ.HLP]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
site=$1
help_file=${2:-}
password=${QM_DEMO_PASSWORD:-DEMO}
password=${password^^}
if [ ${#password} -gt 8 ] || [[ ! $password =~ ^[A-Z0-9_]+$ ]]; then
  echo "$0: the NLM password is 1 to 8 letters, digits or '_'" >&2
  exit 2
fi

mkdir -p "$site"
site=$(cd "$site" && pwd)

# The test signature lies beside this script: share/quillmar/signatures when installed,
# server/signatures in a checkout. A copy of the scripts elsewhere finds none, and uses
# the site's copy.
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$site/signatures"
for source in "$here/../signatures/quillmar-test.ndb" "$here/../server/signatures/quillmar-test.ndb"; do
  if [ -r "$source" ]; then
    [ "$source" -nt "$site/signatures/quillmar-test.ndb" ] && cp "$source" "$site/signatures/quillmar-test.ndb"
    break
  fi
done
if [ ! -e "$site/signatures/quillmar-test.ndb" ]; then
  echo "$0: the test signature quillmar-test.ndb is not beside this script" >&2
  exit 1
fi

# file PATH TEXT: writes the file unless it exists.
file() {
  [ -e "$1" ] && return 0
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" >"$1"
}

# program PATH: a small stand-in for a DOS program (an MZ header, then filler bytes).
program() {
  [ -e "$1" ] && return 0
  mkdir -p "$(dirname "$1")"
  { printf 'MZ'; head -c 2046 /dev/zero | tr '\0' '\220'; } >"$1"
}

# A word of a description file: quoted, its backslashes and quotes escaped (the rule of
# src/wire/descriptionwords.h), so any path reads back as itself.
quote() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "$s"; }

# new_key: a fresh key for a connection (64 hexadecimal digits), as qmsetup --new-key
# makes one.
new_key() {
  local key
  key=$(od -An -v -tx1 -N32 /dev/urandom | tr -d ' \n')
  [ ${#key} -eq 64 ] || { echo "$0: no key from /dev/urandom" >&2; exit 1; }
  printf '%s' "$key"
}

# add_keys CONF: a key at the end of each connection line that has none (a site made
# before connections had keys), the file kept its owner's alone.
add_keys() {
  local conf=$1 line
  grep -qiE '^connection ' "$conf" || return 0
  grep -iE '^connection ' "$conf" | grep -qviE '[[:space:]]key[[:space:]]' || return 0
  local fresh
  fresh=$(mktemp "$conf.XXXXXX")
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ ${line,,} =~ ^connection[[:space:]] ]] && [[ ! ${line,,} =~ [[:space:]]key[[:space:]] ]]; then
      line="$line key $(new_key)"
    fi
    printf '%s\n' "$line"
  done <"$conf" >"$fresh"
  chmod 600 "$fresh"
  mv "$fresh" "$conf"
}

# server NAME NETWORK ACCESS-MONITORING: the description of one server, written once.
server() {
  local name=$1 network=$2 monitoring=$3 dir="$site/${1,,}"
  mkdir -p "$dir/sys" "$dir/state"
  local conf="$dir/server.conf"
  if [ -e "$conf" ]; then
    grep -qi '^signatures ' "$conf" || echo "signatures $(quote "$site/signatures")" >>"$conf"
    add_keys "$conf"
    chmod 600 "$conf"
    return 0
  fi
  (
    umask 077  # the file holds the NLM password and the keys
    cat >"$conf" <<EOF
# Simulated file server $name of the demo site. Ports 0: the kernel chooses them, and
# the run script reads them from the server's ready line.
server $name
listen 127.0.0.1:0
network $network
volume SYS: $(quote "$dir/sys")
user ADMIN
user GUEST
group EVERYONE
# This workstation, logged in as ADMIN, and the key its datagrams are sealed with.
connection 1 ADMIN 127.0.0.1:4003 key $(new_key)
nlm 127.0.0.1:0 socket 8374 password $password access-monitoring $monitoring
state $(quote "$dir/state")
# The project's test signature only: it finds APPS\GAMES\EICAR.COM.
signatures $(quote "$site/signatures")
EOF
  )
}

server FS1 00000001 yes
server FS2 00000002 no

fs1="$site/fs1/sys"
for p in PUBLIC/LOGIN.EXE PUBLIC/MAP.EXE PUBLIC/SYSCON.EXE PUBLIC/CAPTURE.EXE PUBLIC/MENU.COM \
         APPS/WP/WP.EXE APPS/CALC/CALC.COM APPS/GAMES/CHESS.EXE QM/QMSCAN.EXE; do
  program "$fs1/$p"
done
file "$fs1/USERS/ADMIN/NOTES.TXT" $'Back-up tapes go to the safe on Fridays.\r\n'
file "$fs1/USERS/ADMIN/BUDGET.WK1" $'Q1 1200\r\nQ2 1350\r\n'
file "$fs1/USERS/GUEST/README.TXT" $'Guest account: read-only access to PUBLIC.\r\n'
file "$fs1/MAIL/00010001/MAIL.IDX" ''
file "$fs1/APPS/WP/WP.DOC" $'Letterhead template\r\n'
file "$fs1/APPS/README.TXT" $'Applications shared by everyone.\r\n'
# The standard anti-virus test file, for the scanner to find.
file "$fs1/APPS/GAMES/EICAR.COM" 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'

fs2="$site/fs2/sys"
for p in PUBLIC/LOGIN.EXE PUBLIC/MAP.EXE APPS/DB/DB.EXE; do
  program "$fs2/$p"
done
mkdir -p "$fs2/USERS/ADMIN" "$fs2/USERS/GUEST" "$fs2/QM" "$fs2/MAIL"
file "$fs2/APPS/DB/CUSTOMER.DBF" $'ID,NAME\r\n1,ACME\r\n'

# The console's program directory (drive C:) and the printer file.
mkdir -p "$site/c"
# A newer help file (after a rebuild) replaces the copy.
if [ -n "$help_file" ] && [ "$help_file" -nt "$site/c/VERAZ.HLP" ]; then
  cp "$help_file" "$site/c/VERAZ.HLP"
fi
touch "$site/printer.txt"
echo "$site"
