#!/usr/bin/env bash
# A local RabbitMQ for development, the tests and the demo, provisioned with the deployment values.
#   scripts/broker.sh start     start a private node (unless something listens already), wait, provision
#   scripts/broker.sh stop      stop the node that start started (nothing else)
#   scripts/broker.sh status    say whether a broker listens and whether it is ours
#   scripts/broker.sh ctl ARGS  rabbitmqctl against that broker's node
#   scripts/broker.sh certificates   make the test certificates (once) and print their folder
#   scripts/broker.sh cluster start|stop|status      a three-node cluster, one node per address of
#                     QV_CLUSTER_ADDRS (default 127.0.0.21 to 127.0.0.23); start makes a fresh one, or
#                     starts the nodes that are down when some are up; status exits with 0 when all
#                     nodes listen, 3 when none does, 1 when some do
#   scripts/broker.sh cluster kill|restart|start-node NODE   one node of it (1, 2, 3 or its address):
#                     kill ends its Erlang VM at once (SIGKILL), restart stops it in order and starts it
#                     again, start-node starts a killed or stopped node; it joins the others by itself
# QV_BROKER_ADDR selects the loopback address (default 127.0.0.1); every address is its own instance with
# its own node, data folder and state, so tests can run a private broker on 127.0.0.2:5672.
# A node that start starts listens for AMQP on port 5672 and for AMQP over TLS (amqps) on 5671.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=deployment.env
. "$root/scripts/deployment.env"

addr=${QV_BROKER_ADDR:-127.0.0.1}
port=5672
tls_port=$QV_BROKER_TLS_PORT
tag=${addr//./_}
state_root=${QV_BROKER_STATE_ROOT:-/tmp/qvmt4-broker}
base=$state_root/$tag
# Shared by every node, so that one test CA is trusted for all of them.
tls=$state_root/tls
state=$base/state        # written by start when it started the node: "node=NAME"
pidfile=$base/rabbitmq.pid
node=qvmt4_${tag}@localhost
# Erlang distribution ports must differ between nodes on one machine.
last_octet=${addr##*.}
dist_port=$((25600 + last_octet))

log() { echo "broker($addr): $*"; }

# As root the Debian wrappers drop to the rabbitmq user (its cookie in /var/lib/rabbitmq); as anyone
# else the plain scripts run with that user's own cookie.
if [ "$(id -u)" -eq 0 ]; then
  bin=/usr/sbin
else
  bin=/usr/lib/rabbitmq/bin
fi

listening() { (exec 3<>"/dev/tcp/$addr/$port") 2>/dev/null; }
tls_listening() { (exec 3<>"/dev/tcp/$addr/$tls_port") 2>/dev/null; }
ours() { [ -f "$state" ]; }
ctl_node() {
  if ours; then sed -n 's/^node=//p' "$state"; else echo ""; fi
}
ctl() {
  local n
  n=$(ctl_node)
  if [ -n "$n" ]; then "$bin/rabbitmqctl" -q -n "$n" "$@"; else "$bin/rabbitmqctl" -q "$@"; fi
}

# The test PKI, made once with the openssl command:
#   ca.pem          the test CA that TLS builds of the tests trust
#   server.pem/key  the brokers' certificate: localhost and 127.0.0.1 to 127.0.0.4
#   expired.pem/key the same names, expired in 2020
#   wrongname.pem/key  signed by the test CA for wrong-name.invalid only
#   untrusted.pem/key  the right names, signed by another CA that nobody trusts
certificates() {
  mkdir -p "$state_root"
  exec 8>"$state_root/.tls.lock"
  flock 8
  if [ -f "$tls/.complete" ]; then
    exec 8>&-
    return
  fi
  local work
  work=$(mktemp -d "$state_root/tls.XXXXXX")
  (
    cd "$work"
    cat >ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $ENV::QV_SAN
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
    make_ca() {  # name subject
      QV_SAN=none openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" \
        -keyout "$1.key" -out "$1.pem" -config ca.cnf -extensions ca_ext
    }
    issue() {  # name ca san validity-options...
      local name=$1 ca=$2 san=$3
      shift 3
      : >index.txt && echo 01 >serial &&
        openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" &&
        QV_SAN=$san openssl ca -batch -notext -config ca.cnf -extensions server -cert "$ca.pem" -keyfile "$ca.key" \
          "$@" -in "$name.csr" -out "$name.pem"
    }
    local_names="DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4"
    more_names="$local_names,IP:127.0.0.5,IP:127.0.0.6,IP:127.0.0.7,IP:127.0.0.8"
    {
      make_ca ca "QvMT4Connector test CA" &&
        make_ca other-ca "Untrusted test CA" &&
        issue server ca "$local_names" -days 3650 &&
        issue expired ca "$more_names" -startdate 20200101000000Z -enddate 20200201000000Z &&
        issue wrongname ca "DNS:wrong-name.invalid" -days 3650 &&
        issue untrusted other-ca "$more_names" -days 3650
    } >openssl.log 2>&1 || { cat openssl.log >&2; exit 1; }
    rm -f ./*.csr ./*.old index.txt* serial* ca.cnf openssl.log 01.pem other-ca.key other-ca.pem
  ) || { rm -rf "$work"; echo "broker: making the test certificates failed" >&2; exit 1; }
  chmod 755 "$work"
  chmod 644 "$work"/*
  touch "$work/.complete"
  rm -rf "$tls"
  mv "$work" "$tls"
  exec 8>&-
  log "test certificates made in $tls"
}

provision() {
  if ! ctl list_vhosts | grep -qx "$QV_BROKER_VHOST"; then
    ctl add_vhost "$QV_BROKER_VHOST"
  fi
  if ctl list_users | awk '{print $1}' | grep -qx "$QV_BROKER_USER"; then
    ctl change_password "$QV_BROKER_USER" "$QV_BROKER_PASSWORD" >/dev/null
  else
    ctl add_user "$QV_BROKER_USER" "$QV_BROKER_PASSWORD" >/dev/null
  fi
  ctl set_permissions -p "$QV_BROKER_VHOST" "$QV_BROKER_USER" ".*" ".*" ".*"
  # Declaring an existing exchange with the same type and flags is a no-op.
  local x
  for x in "$QV_SIGNALS_EXCHANGE" "$QV_RESPONSES_EXCHANGE"; do
    ctl eval "rabbit_exchange:declare(rabbit_misc:r(<<\"$QV_BROKER_VHOST\">>, exchange, <<\"$x\">>),
              topic, true, false, false, [], <<\"broker.sh\">>)." >/dev/null
  done
  log "provisioned vhost $QV_BROKER_VHOST, user $QV_BROKER_USER, exchanges $QV_SIGNALS_EXCHANGE, $QV_RESPONSES_EXCHANGE"
}

# Starts this address's node and waits until it is up; provisions it unless told not to (cluster members
# other than the first are reset by join_cluster, so provisioning them is wasted).
start() {
  local provision_it=${1:-provision}
  if listening; then
    if ours; then log "already running (node $(ctl_node))"; else log "a broker already listens on $addr:$port; using it"; fi
    # A node started before this script gave it a TLS listener serves no amqps: the TLS tests need a restart.
    tls_listening || log "WARNING: nothing listens for TLS on $addr:$tls_port; stop and start the broker for the TLS tests"
    [ "$provision_it" = provision ] && provision
    return
  fi
  if ! command -v "$bin/rabbitmq-server" >/dev/null; then
    echo "broker: rabbitmq-server is not installed (run scripts/setup.sh)" >&2
    exit 1
  fi
  # A state file without a listening broker is left from a node that died: start afresh.
  rm -f "$state" "$pidfile"
  mkdir -p "$base/mnesia" "$base/log"
  certificates
  cat >"$base/rabbitmq.conf" <<CONF
listeners.tcp.1 = $addr:$port
listeners.ssl.1 = $addr:$tls_port
ssl_options.cacertfile = $tls/ca.pem
ssl_options.certfile = $tls/server.pem
ssl_options.keyfile = $tls/server.key
ssl_options.verify = verify_none
ssl_options.fail_if_no_peer_cert = false
ssl_options.versions.1 = tlsv1.3
ssl_options.versions.2 = tlsv1.2
CONF
  echo "[]." >"$base/enabled_plugins"
  if [ "$(id -u)" -eq 0 ]; then chown -R rabbitmq:rabbitmq "$base"; fi

  log "starting node $node"
  env RABBITMQ_NODENAME="$node" \
      RABBITMQ_MNESIA_BASE="$base/mnesia" \
      RABBITMQ_LOG_BASE="$base/log" \
      RABBITMQ_CONFIG_FILE="$base/rabbitmq.conf" \
      RABBITMQ_ENABLED_PLUGINS_FILE="$base/enabled_plugins" \
      RABBITMQ_PID_FILE="$pidfile" \
      RABBITMQ_DIST_PORT="$dist_port" \
      setsid "$bin/rabbitmq-server" </dev/null >"$base/console.log" 2>&1 8>&- 9>&- &
  echo "node=$node" >"$state"
  if ! "$bin/rabbitmqctl" -q -n "$node" wait "$pidfile" --timeout 120 >/dev/null; then
    echo "broker: node $node did not come up; its output:" >&2
    tail -n 30 "$base/console.log" >&2 || true
    stop || true
    exit 1
  fi
  log "up"
  [ "$provision_it" = provision ] && provision
  return 0
}

stop() {
  if ! ours; then
    log "not started by this script; nothing to stop"
    return
  fi
  local n pid=""
  n=$(ctl_node)
  [ -f "$pidfile" ] && pid=$(cat "$pidfile")
  log "stopping node $n"
  if [ -n "$pid" ]; then
    "$bin/rabbitmqctl" -q -n "$n" stop "$pidfile" >/dev/null 2>&1 || true
    # The node did not stop on request: end that one process (never any other).
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  else
    "$bin/rabbitmqctl" -q -n "$n" stop >/dev/null 2>&1 || true
  fi
  rm -f "$state" "$pidfile"
  log "stopped"
}

status() {
  if listening; then
    if ours; then log "running, started by this script (node $(ctl_node))"; else log "a broker listens, not ours"; fi
  else
    log "nothing listens on $addr:$port"
    return 3
  fi
}

# Ends this address's node at once, as a crash would (only the process that start started, by its id).
kill_node() {
  local pid=""
  [ -f "$pidfile" ] && pid=$(cat "$pidfile")
  if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
    log "no running node to kill"
    return
  fi
  kill -KILL "$pid"
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  rm -f "$state" "$pidfile"
  log "killed node $node (pid $pid)"
}

# --- the cluster ---------------------------------------------------------------------------------
# Three nodes on three loopback addresses, each one the single-broker set-up above (its own node name,
# data folder and Erlang distribution port; the shared cookie of the rabbitmq user as root), the second
# and the third joined to the first with join_cluster. The vhost, the user and the two durable
# exchanges are cluster-wide: provisioned once, on the first node. A start with no node running makes a
# fresh cluster (a node that remembers an old cluster would wait for peers that may never come); with
# some running, it starts the others, which rejoin them.
cluster_addrs=(${QV_CLUSTER_ADDRS:-127.0.0.21 127.0.0.22 127.0.0.23})
node_of() { local a=$1; echo "qvmt4_${a//./_}@localhost"; }
on_node() {  # address, then broker.sh arguments: this script for that node
  local a=$1
  shift
  QV_BROKER_ADDR=$a bash "$root/scripts/broker.sh" "$@"
}
cluster_addr() {  # NODE as 1, 2, 3 or an address of the cluster
  local n=$1
  if [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le "${#cluster_addrs[@]}" ]; then
    echo "${cluster_addrs[$((n - 1))]}"
    return
  fi
  local a
  for a in "${cluster_addrs[@]}"; do [ "$a" = "$n" ] && { echo "$a"; return; }; done
  echo "broker: $n is not a node of the cluster (${cluster_addrs[*]})" >&2
  exit 2
}
cluster_lock() {
  mkdir -p "$state_root"
  exec 9>"$state_root/.cluster.lock"
  flock 9
}
# Runs the command for every node at once; fails when any failed.
each_node() {
  local a pids=() rc=0
  for a in "${cluster_addrs[@]}"; do
    "$@" "$a" &
    pids+=($!)
  done
  local p
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}
cluster_up() {
  local a
  for a in "${cluster_addrs[@]}"; do (exec 3<>"/dev/tcp/$a/$port") 2>/dev/null || return 1; done
}
cluster_running_nodes() {
  "$bin/rabbitmqctl" -q -n "$(node_of "${cluster_addrs[0]}")" eval 'rabbit_nodes:all_running().' 2>/dev/null
}
join_first() {  # address of a node other than the first; its output shown only when it fails
  local n first out
  n=$(node_of "$1")
  first=$(node_of "${cluster_addrs[0]}")
  out="$state_root/${1//./_}/join.log"
  if "$bin/rabbitmqctl" -q -n "$n" stop_app >"$out" 2>&1 &&
    "$bin/rabbitmqctl" -q -n "$n" join_cluster "$first" >>"$out" 2>&1 &&
    "$bin/rabbitmqctl" -q -n "$n" start_app >>"$out" 2>&1; then
    echo "broker($1): joined $first"
  else
    echo "broker($1): joining $first failed:" >&2
    cat "$out" >&2
    return 1
  fi
}
fresh_node() {  # address: stopped, its data gone, then started without provisioning
  local a=$1
  on_node "$a" stop >/dev/null
  rm -rf "$state_root/${a//./_}/mnesia"
  on_node "$a" boot
}

cluster_start() {
  cluster_lock
  if cluster_up && [ "$(cluster_running_nodes | grep -o '@localhost' | wc -l)" -eq "${#cluster_addrs[@]}" ]; then
    echo "cluster: already running (${cluster_addrs[*]})"
    return
  fi
  local started=$SECONDS a
  # Some nodes up (a node killed by a test, say): start the others, which join the running ones.
  for a in "${cluster_addrs[@]}"; do
    if (exec 3<>"/dev/tcp/$a/$port") 2>/dev/null; then
      each_node start_if_down || { echo "cluster: a node did not start" >&2; exit 1; }
      echo "cluster: up again in $((SECONDS - started)) s: $(cluster_running_nodes)"
      return
    fi
  done
  certificates
  each_node fresh_node || { echo "cluster: a node did not start" >&2; cluster_stop_nodes; exit 1; }
  local a pids=() rc=0
  for a in "${cluster_addrs[@]:1}"; do
    join_first "$a" &
    pids+=($!)
  done
  on_node "${cluster_addrs[0]}" provision-only || rc=1
  for a in "${pids[@]}"; do wait "$a" || rc=1; done
  if [ $rc -ne 0 ]; then
    echo "cluster: joining or provisioning failed" >&2
    cluster_stop_nodes
    exit 1
  fi
  echo "cluster: up in $((SECONDS - started)) s: $(cluster_running_nodes)"
}
start_if_down() { (exec 3<>"/dev/tcp/$1/$port") 2>/dev/null || on_node "$1" boot; }
cluster_stop_nodes() { each_node on_node_stop; }
on_node_stop() { on_node "$1" stop; }
cluster_stop() {
  cluster_lock
  cluster_stop_nodes
}
# Exit status 0 when every node listens, 3 when none does, 1 when some do.
cluster_status() {
  local a up=0
  for a in "${cluster_addrs[@]}"; do
    if (exec 3<>"/dev/tcp/$a/$port") 2>/dev/null; then
      echo "cluster: $a listens ($(node_of "$a"))"
      up=$((up + 1))
    else
      echo "cluster: $a down"
    fi
  done
  [ "$up" -eq 0 ] && return 3
  echo "cluster: running nodes: $(cluster_running_nodes || echo none)"
  [ "$up" -eq "${#cluster_addrs[@]}" ] || return 1
}
cluster_node() {  # kill|restart|start-node NODE
  local what=$1 a
  a=$(cluster_addr "${2:?a node: 1, 2, 3 or its address}")
  cluster_lock
  case "$what" in
    kill) on_node "$a" kill ;;
    restart) on_node "$a" stop && on_node "$a" boot ;;
    start-node) on_node "$a" boot ;;
  esac
}

case "${1:-}" in
  start) start ;;
  boot) start no-provision ;;
  provision-only) provision ;;
  kill) kill_node ;;
  cluster)
    shift
    case "${1:-}" in
      start) cluster_start ;;
      stop) cluster_stop ;;
      status) cluster_status ;;
      kill | restart | start-node) cluster_node "$1" "${2:-}" ;;
      *) echo "usage: $0 cluster start|stop|status|kill NODE|restart NODE|start-node NODE" >&2; exit 2 ;;
    esac
    ;;
  stop) stop ;;
  status) status ;;
  ctl) shift; ctl "$@" ;;
  certificates) certificates >&2; echo "$tls" ;;
  *) echo "usage: $0 start|stop|status|ctl ARGS...|certificates|cluster ..." >&2; exit 2 ;;
esac
