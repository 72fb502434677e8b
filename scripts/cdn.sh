#!/usr/bin/env bash
# The local CDN: nginx on loopback serving a folder over HTTPS with a
# certificate authority made for this run only.
#
#   scripts/cdn.sh start DIR [STATE_DIR]   serve DIR; prints the settings and
#                                          writes them to STATE_DIR/env
#   scripts/cdn.sh stop STATE_DIR          stop it and wait until it is gone
#
# STATE_DIR (default: a new folder under /tmp) holds the CA, the certificates,
# nginx.conf, the pid file, the logs and nginx's temp folders. STATE_DIR/env is
# written last, so its presence means the server is up. Its entries:
#   CDN_URL            https://127.0.0.1:PORT/   DIR with Range support
#   CDN_NORANGE_URL    .../norange/              DIR again, Range ignored (max_ranges 0)
#   CDN_SLOW_URL       .../slow/                 DIR again, each response sent at 512 KB/s, so a
#                                                client can be caught in the middle of a download
#   CDN_CAPPED_URL     .../capped/               DIR again, 8 MB/s per connection, as CDNs and
#                                                ISPs cap one connection (bench/network.sh)
#   CDN_UNTRUSTED_URL  DIR behind a self-signed certificate the CA did not sign
#   CDN_WRONG_NAME_URL DIR behind a CA-signed certificate for another host name
#   CDN_PORT, CDN_ROOT, CDN_STATE, CDN_CA, CDN_CERT, CDN_KEY, CDN_UNTRUSTED_CERT,
#   CDN_ACCESS_LOG     one line per request: address, request, status, bytes,
#                      then User-Agent, Range and If-Modified-Since, quoted
set -euo pipefail

die() {
  echo "cdn.sh: $*" >&2
  exit 1
}

# Three free loopback ports, one a line. The ports are free when asked, not
# reserved; start retries when nginx loses the race for one of them.
free_ports() {
  python3 - <<'EOF'
import socket
sockets = []
for _ in range(3):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    sockets.append(s)
for s in sockets:
    print(s.getsockname()[1])
EOF
}

EC_KEY=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

make_certificates() {
  local state=$1
  openssl req -x509 "${EC_KEY[@]}" -keyout "$state/ca.key" -out "$state/ca.pem" -days 7 \
    -subj "/CN=Launcher test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  sign_server_certificate "$state" server "subjectAltName=IP:127.0.0.1,DNS:localhost"
  sign_server_certificate "$state" wrong-name "subjectAltName=DNS:cdn.invalid"
  # Right name, but nobody vouches for it.
  openssl req -x509 "${EC_KEY[@]}" -keyout "$state/untrusted.key" -out "$state/untrusted.pem" -days 7 \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
}

sign_server_certificate() {
  local state=$1 name=$2 san=$3
  openssl req "${EC_KEY[@]}" -keyout "$state/$name.key" -out "$state/$name.csr" -subj "/CN=$name" 2>/dev/null
  printf '%s\n' "$san" "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" >"$state/$name.ext"
  openssl x509 -req -in "$state/$name.csr" -CA "$state/ca.pem" -CAkey "$state/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days 7 -extfile "$state/$name.ext" \
    -out "$state/$name.pem" 2>/dev/null
  rm -f "$state/$name.csr" "$state/$name.ext"
}

write_config() {
  local state=$1 root=$2 port=$3 untrusted_port=$4 wrong_name_port=$5
  local user_line=""
  # As root nginx would hand its workers to "nobody", who may not read DIR.
  if [ "$(id -u)" -eq 0 ]; then
    user_line="user $(id -un) $(id -gn);"
  fi
  cat >"$state/nginx.conf" <<EOF
$user_line
daemon on;
worker_processes 1;
pid "$state/nginx.pid";
error_log "$state/error.log" warn;
events { worker_connections 256; }
http {
  log_format cdn '\$remote_addr "\$request" \$status \$body_bytes_sent '
                 '"\$http_user_agent" "\$http_range" "\$http_if_modified_since"';
  access_log "$state/access.log" cdn;
  client_body_temp_path "$state/tmp/body";
  proxy_temp_path "$state/tmp/proxy";
  fastcgi_temp_path "$state/tmp/fastcgi";
  uwsgi_temp_path "$state/tmp/uwsgi";
  scgi_temp_path "$state/tmp/scgi";
  types {
    application/json json;
    text/plain txt;
    text/html html;
    application/zip zip;
  }
  default_type application/octet-stream;
  sendfile on;
  ssl_protocols TLSv1.2 TLSv1.3;

  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate "$state/server.pem";
    ssl_certificate_key "$state/server.key";
    root "$root";
    location / { }
    location /norange/ {
      alias "$root/";
      max_ranges 0;
    }
    location /slow/ {
      alias "$root/";
      limit_rate 512k;
    }
    location /capped/ {
      alias "$root/";
      limit_rate 8m;
    }
  }
  server {
    listen 127.0.0.1:$untrusted_port ssl;
    ssl_certificate "$state/untrusted.pem";
    ssl_certificate_key "$state/untrusted.key";
    root "$root";
  }
  server {
    listen 127.0.0.1:$wrong_name_port ssl;
    ssl_certificate "$state/wrong-name.pem";
    ssl_certificate_key "$state/wrong-name.key";
    root "$root";
  }
}
EOF
}

# Waits until the process is gone; kills it after ten seconds. A zombie counts
# as gone: reaping it is its new parent's business.
wait_for_exit() {
  local pid=$1 stat
  for _ in $(seq 100); do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 0
    [[ ${stat##*) } == Z* ]] && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop() {
  local state=$1
  [ -f "$state/nginx.pid" ] || return 0
  local pid
  pid=$(cat "$state/nginx.pid")
  # A quick stop: open transfers of a test run need not finish.
  kill -TERM "$pid" 2>/dev/null || true
  wait_for_exit "$pid"
  rm -f "$state/nginx.pid" "$state/env"
}

start() {
  local root=$1 state=$2
  command -v nginx >/dev/null || die "nginx is not installed (scripts/deps.sh)"
  mkdir -p "$root" "$state"
  root=$(cd "$root" && pwd)
  state=$(cd "$state" && pwd)
  # A run that was interrupted must not leave its server behind.
  stop "$state"
  rm -f "$state/access.log" "$state/error.log"
  mkdir -p "$state/tmp"
  make_certificates "$state"

  local ports attempt
  for attempt in 1 2 3 4 5; do
    mapfile -t ports < <(free_ports)
    : >"$state/error.log"
    write_config "$state" "$root" "${ports[@]}"
    if nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" 2>>"$state/error.log"; then
      break
    fi
    grep -q "Address already in use" "$state/error.log" || die "nginx did not start: $(tail -n 5 "$state/error.log")"
    [ "$attempt" -lt 5 ] || die "no free port found"
  done
  for _ in $(seq 50); do
    [ -s "$state/nginx.pid" ] && break
    sleep 0.1
  done
  [ -s "$state/nginx.pid" ] || die "nginx wrote no pid file"

  local base="https://127.0.0.1:${ports[0]}/"
  cat >"$state/env.tmp" <<EOF
CDN_PORT=${ports[0]}
CDN_URL=$base
CDN_NORANGE_URL=${base}norange/
CDN_SLOW_URL=${base}slow/
CDN_CAPPED_URL=${base}capped/
CDN_UNTRUSTED_URL=https://127.0.0.1:${ports[1]}/
CDN_WRONG_NAME_URL=https://127.0.0.1:${ports[2]}/
CDN_ROOT=$root
CDN_STATE=$state
CDN_CA=$state/ca.pem
CDN_CERT=$state/server.pem
CDN_KEY=$state/server.key
CDN_UNTRUSTED_CERT=$state/untrusted.pem
CDN_ACCESS_LOG=$state/access.log
EOF
  mv "$state/env.tmp" "$state/env"
  cat "$state/env"
}

case "${1:-}" in
  start)
    [ $# -ge 2 ] || die "usage: cdn.sh start DIR [STATE_DIR]"
    start "$2" "${3:-$(mktemp -d /tmp/launcher-cdn-XXXXXX)}"
    ;;
  stop)
    [ $# -eq 2 ] || die "usage: cdn.sh stop STATE_DIR"
    stop "$2"
    ;;
  *)
    die "usage: cdn.sh start DIR [STATE_DIR] | stop STATE_DIR"
    ;;
esac
