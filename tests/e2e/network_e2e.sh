#!/usr/bin/env bash
# The demo's main path across a real network: three network namespaces of this test's own
# on a bridge (test addresses of 198.18.0.0/24, nothing outside the machine), qmserver FS1
# listening on the server's address, the console on the station's, and a third host that
# spoofs the station's address. Log in, submit a Now job, see its result and its log; the
# spoofed datagrams, plain and sealed with another key, arrive (reverse-path filtering is
# off) and the server's log says it took neither.
#   network_e2e.sh REPOSITORY BINDIR
# Skipped (status 77, with the reason) where namespaces cannot be made: not root, no ip.
source "$(dirname "$0")/lib.sh"
e2e_init network "$1" "$2"

skip() { echo "SKIP (network): $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v python3 >/dev/null || skip "no python3 for the spoofing host"

tag=$$
ns_bridge="qm-br-$tag" ns_server="qm-fs-$tag" ns_station="qm-ws-$tag" ns_attacker="qm-at-$tag"
namespaces=()
server_pid=""
network_cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  local ns
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  e2e_cleanup
}
trap network_cleanup EXIT

ip netns add "$ns_bridge" 2>/dev/null || skip "ip netns add is refused here"
namespaces+=("$ns_bridge")
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
in_ns "$ns_bridge" ip link add br0 type bridge
in_ns "$ns_bridge" ip link set br0 up
# host NAMESPACE ADDRESS: a host on the bridge.
host() {
  local ns=$1 address=$2 n=${#namespaces[@]}
  ip netns add "$ns"
  namespaces+=("$ns")
  ip link add "qm$n-$tag" type veth peer name "qmb$n-$tag"
  ip link set "qm$n-$tag" netns "$ns"
  ip link set "qmb$n-$tag" netns "$ns_bridge"
  in_ns "$ns_bridge" ip link set "qmb$n-$tag" master br0 up
  in_ns "$ns" ip link set lo up
  in_ns "$ns" ip link set "qm$n-$tag" name eth0
  in_ns "$ns" ip addr add "$address/24" dev eth0
  in_ns "$ns" ip link set eth0 up
  in_ns "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0
}
server_ip=198.18.0.1 station_ip=198.18.0.2 attacker_ip=198.18.0.3
host "$ns_server" "$server_ip"
host "$ns_station" "$station_ip"
host "$ns_attacker" "$attacker_ip"

# The demo site, FS1 of it on the server's address with the station as connection 1.
make_site
conf="$e2e_site/fs1/server.conf"
sed -i -e "s/^listen .*/listen $server_ip:0/" -e "s/^nlm 127\.0\.0\.1:0/nlm $server_ip:0/" \
       -e "s/^connection 1 ADMIN 127\.0\.0\.1:4003/connection 1 ADMIN $station_ip:4003/" "$conf"
key=$(sed -n 's/^connection 1 .* key \([0-9a-f]*\)$/\1/p' "$conf")
[ ${#key} -eq 64 ] || fail "the site's FS1 has no key for connection 1"
mkdir -p "$e2e_site/run"
in_ns "$ns_server" "$e2e_bin/qmserver" --config "$conf" >"$e2e_site/run/fs1.ready" 2>"$e2e_site/run/fs1.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$e2e_site/run/fs1.ready" 2>/dev/null && break; sleep 0.1; done
ready=$(head -n 1 "$e2e_site/run/fs1.ready")
[[ $ready =~ ^ready\ FS1\ ncp=($server_ip:[0-9]+)\ nlm=$server_ip:([0-9]+)$ ]] \
  || fail "FS1 did not start on $server_ip: $ready $(cat "$e2e_site/run/fs1.log")"
ncp=${BASH_REMATCH[1]} nlm_port=${BASH_REMATCH[2]}

workstation="$e2e_site/run/workstation.conf"
(umask 077 && cat >"$workstation" <<EOF
home C:\\
drive C: "$e2e_site/c" label QM
server FS1 $ncp connection 1 network 00000001 key $key
volume FS1/SYS: "$e2e_site/fs1/sys"
map F: FS1/SYS:
ipx $station_ip
printer "$e2e_site/printer.txt"
EOF
)
# The console's tmux server runs in the station's namespace; its socket is a file, so
# lib.sh's tm reads the screen from here.
in_ns "$ns_station" tmux -L "$e2e_socket" new-session -d -x 80 -y 25 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color QM_WORKSTATION='$workstation' '$e2e_bin/qmconsole'; echo exit-status=\$?; sleep 600"

# One server: no list to pick from, the password of FS1's NLM at once.
wait_for "Enter passord to access QM.NLM on server FS1" 20
wait_for "Password:"
press DEMO Enter
wait_for "FILE ACCESS MONITORING" 20
press IC
wait_for "Quillmar Scan Job Information"
press "Now scan" Tab Tab APPS Tab
wait_for "Starting Path.......[APPS "
submit_now
wait_for "NOW SCAN                    Now"

# The host that plays the station: a datagram from the station's address and port to the
# NLM, plain, then sealed with a key that is not the connection's.
in_ns "$ns_attacker" python3 - "$station_ip" "$server_ip" "$nlm_port" <<'PYTHON' || fail "the spoofing host could not send"
import socket, struct, sys
source, destination, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF

def spoofed(payload):
    udp = struct.pack("!HHHH", 4003, port, 8 + len(payload), 0) + payload
    pseudo = socket.inet_aton(source) + socket.inet_aton(destination) + struct.pack("!BBH", 0, 17, len(udp))
    udp = udp[:6] + struct.pack("!H", checksum(pseudo + udp) or 0xFFFF) + udp[8:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + udp

# A result request as a console sends it: IPX header, "KT", code 1.
ipx = bytearray(576)
ipx[0:6] = b"\xff\xff\x02\x40\x00\x04"
ipx[6:18] = struct.pack("!I4sHH", 1, socket.inet_aton(destination), port, 0x8374)
ipx[18:30] = struct.pack("!I4sHH", 1, socket.inet_aton(source), 4003, 0x4000)
ipx[30:33] = b"KT\x01"
sealed = b"QK\x01\x00" + b"\x12\x34\x56\x78" + b"\x00" * 8 + bytes(len(ipx)) + b"\x00" * 16
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
for datagram in (bytes(ipx), sealed):
    raw.sendto(spoofed(datagram), (destination, 0))
PYTHON
log="$e2e_site/run/fs1.log"
for _ in $(seq 50); do
  grep -q "dropped a datagram from $station_ip:4003: connection 1: it does not open" "$log" && break
  sleep 0.1
done
grep -q "dropped a datagram from $station_ip:4003: not sealed" "$log" || fail "no refusal of the plain spoofed datagram: $(cat "$log")"
grep -q "dropped a datagram from $station_ip:4003: connection 1: it does not open" "$log" \
  || fail "no refusal of the spoofed sealed datagram: $(cat "$log")"
grep -q "$key" "$log" && fail "the server's log shows the key"

joblog="$e2e_site/fs1/sys/APPS/QM000001.LOG"
wait_for_run "$joblog"
press Down F5
wait_for "Result code   :  Done OK."
expect_row 14 "Viruses found : 1"
press x
wait_gone "Job Result"
press F2
wait_for "SYS:\\APPS\\GAMES\\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - removed"
press Escape
wait_for "NOW SCAN                    Now"
leave
echo PASS
