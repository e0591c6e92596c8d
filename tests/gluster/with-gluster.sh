#!/usr/bin/env bash
# Runs a command beside a private GlusterFS file server with two
# workstations' mounts of one volume: a glusterd of its own (state, sockets
# and logs in a temporary folder, listening on a loopback address other
# than 127.0.0.1, which GlusterFS will not take for a brick), two one-brick
# volumes on the root file system, and three FUSE mounts:
#
#   with-gluster.sh [--wineprefix DIR] SECONDS COMMAND [ARGS...]
#
#   QUORVA_GLUSTER_WS1    volume "meter" as `mount -t glusterfs` mounts it
#   QUORVA_GLUSTER_WS2    volume "meter" through a client started with
#                         --fopen-keep-cache=off --direct-io-mode=enable
#   QUORVA_GLUSTER_PLAIN  volume "plain", which keeps GlusterFS's default
#                         volume options ("meter" turns quick-read off)
#
# The command gets SECONDS to finish; then it is ended (after the clients,
# so that nothing of it waits on a mount that no longer answers). Every
# process started here is ended by its id afterwards, the mounts are taken
# down, and the Wine server of DIR's prefix is ended. Exit status: the
# command's; 77 (a skip) where there is no FUSE, no root or no GlusterFS;
# 125 when the server could not be set up.
set -uo pipefail
wineprefix=""
if [ "${1:-}" = --wineprefix ]; then
  wineprefix=$2
  shift 2
fi
limit=$1
shift
skip() { echo "with-gluster: skipped: $*"; exit 77; }
fail() { echo "with-gluster: $*" >&2; exit 125; }

[ "$(id -u)" = 0 ] || skip "the file server and its mounts need root"
[ -c /dev/fuse ] && grep -qw fuse /proc/filesystems ||
  skip "FUSE is missing on this machine (no /dev/fuse or no fuse file system)"
for tool in glusterd gluster glusterfs mount.glusterfs; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing (tools/install-deps.sh installs glusterfs-server and glusterfs-client)"
done

t=$(mktemp -d /tmp/quorva-gluster.XXXXXX) || fail "no temporary folder"
mkdir -p "$t"/state "$t"/run "$t"/log "$t"/bricks/meter "$t"/bricks/plain \
  "$t"/ws1 "$t"/ws2 "$t"/plain
glusterd_pid=""
client_pids=()
cmd=""

# Ends a process by id: asked first, forced after a second.
end_pid() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 10); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

# The clients first, at once (they hold no data of their own): a process
# stuck in a request of a client that hangs gets its answer (an error) once
# the client is gone.
end_clients() {
  local pid m
  for pid in "${client_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  client_pids=()
  for m in "$t"/ws1 "$t"/ws2 "$t"/plain; do
    grep -q " $m fuse" /proc/mounts && umount -l "$m"
  done
}

finish() {
  end_clients
  # The command too, when this script is ended before it.
  [ -n "$cmd" ] && kill -KILL "$cmd" 2>/dev/null
  local f pid sock
  for f in "$t"/run/vols/*/*.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    # The brick's socket lies outside the folder: found on its command line.
    sock=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n '/^-S$/{n;p}')
    end_pid "$pid"
    [ -n "$sock" ] && rm -f "$sock"
  done
  [ -n "$glusterd_pid" ] && end_pid "$glusterd_pid"
  if [ -n "$wineprefix" ] && [ -d "$wineprefix" ]; then
    WINEPREFIX="$wineprefix" wineserver -k 2>/dev/null
  fi
  rm -rf "$t"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The first loopback address whose management port is free: a second run of
# the suite on the same machine takes the next one.
addr=""
for n in $(seq 2 40); do
  a=127.0.0.$n
  if (exec 3<>"/dev/tcp/$a/24007") 2>/dev/null; then continue; fi
  sed -e "s|/var/lib/glusterd|$t/state|" \
      -e "/listen-port/a\\    option transport.socket.bind-address $a\\
    option glusterd-sockfile $t/run/glusterd.socket\\
    option run-directory $t/run\\
    option logging-directory $t/log" \
      /etc/glusterfs/glusterd.vol >"$t/glusterd.vol"
  rm -f "$t/run/glusterd.socket"
  glusterd -N -f "$t/glusterd.vol" -l "$t/log/glusterd.log" &
  glusterd_pid=$!
  for i in $(seq 100); do
    [ -S "$t/run/glusterd.socket" ] && break
    kill -0 "$glusterd_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -S "$t/run/glusterd.socket" ] && kill -0 "$glusterd_pid" 2>/dev/null; then
    addr=$a
    break
  fi
  end_pid "$glusterd_pid"
  glusterd_pid=""
done
[ -n "$addr" ] || fail "glusterd did not start on any loopback address; see $t/log/glusterd.log"

g() {
  gluster --glusterd-sock="$t/run/glusterd.socket" --mode=script \
    --log-file="$t/log/cli.log" "$@" >>"$t/log/cli.out" 2>&1 ||
    { tail -n 5 "$t/log/cli.out" >&2; fail "gluster $* failed"; }
}
for v in meter plain; do
  # force: the brick lies on the root file system.
  g volume create "$v" "$addr:$t/bricks/$v" force
done
# A client's quick-read keeps small files' contents for a second, and
# nothing a program does on the mount reads past it (docs/deployment.md).
g volume set meter performance.quick-read off
for v in meter plain; do g volume start "$v"; done

# The id of the client that serves a mount made by mount.glusterfs, which
# gives none: its log file, ours alone, is on its command line.
client_of() {
  local want="--log-file=$1" p
  for p in /proc/[0-9]*; do
    if { tr "\0" "\n" <"$p/cmdline"; } 2>/dev/null | grep -qxF -- "$want"; then
      echo "${p#/proc/}"
      return
    fi
  done
}
mount_default() {
  mount -t glusterfs -o "log-file=$t/log/$2.log" "$addr:/$1" "$t/$2" ||
    fail "mount -t glusterfs $addr:/$1 failed; see $t/log/$2.log"
  local pid
  pid=$(client_of "$t/log/$2.log")
  [ -n "$pid" ] || fail "no client found for $t/$2"
  client_pids+=("$pid")
}
mount_default meter ws1
mount_default plain plain
# Options that mount.glusterfs would mangle: the client itself.
glusterfs --volfile-server="$addr" --volfile-id=/meter \
  --fopen-keep-cache=off --direct-io-mode=enable \
  --log-file="$t/log/ws2.log" --pid-file="$t/run/ws2.pid" "$t/ws2" ||
  fail "the glusterfs client for $t/ws2 did not start; see $t/log/ws2.log"
for i in $(seq 50); do [ -s "$t/run/ws2.pid" ] && break; sleep 0.1; done
[ -s "$t/run/ws2.pid" ] || fail "the client for $t/ws2 wrote no pid file"
client_pids+=("$(cat "$t/run/ws2.pid")")
for m in ws1 ws2 plain; do
  up=0
  for i in $(seq 100); do
    grep -q " $t/$m fuse" /proc/mounts && timeout 5 stat "$t/$m/." >/dev/null 2>&1 &&
      { up=1; break; }
    sleep 0.1
  done
  [ $up = 1 ] || fail "$t/$m does not answer; see $t/log/$m.log"
done

export QUORVA_GLUSTER_WS1=$t/ws1 QUORVA_GLUSTER_WS2=$t/ws2 QUORVA_GLUSTER_PLAIN=$t/plain
"$@" &
cmd=$!
for i in $(seq $((limit * 10))); do
  kill -0 "$cmd" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$cmd" 2>/dev/null; then
  echo "with-gluster: the command did not finish in $limit seconds" >&2
  end_clients
  kill -KILL "$cmd" 2>/dev/null
  wait "$cmd" 2>/dev/null
  exit 1
fi
wait "$cmd"
rc=$?
cmd=""
exit $rc
