# Sourced by the load benchmarks: starts Debian's nginx on a free loopback port
# serving the directory $1, with its own configuration in a temporary folder.
# Sets NGINX_PORT and NGINX_DIR; `stop_nginx` ends it.
start_nginx() {
  local root=$1
  NGINX_DIR=$(mktemp -d)
  NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$NGINX_DIR/nginx.conf" <<CONF
worker_processes 2;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  # As a static server is tuned for small hot files: no copy through user
  # space, and the open descriptor kept instead of reopened per request.
  sendfile on;
  tcp_nopush on;
  open_file_cache max=64 inactive=60s;
  open_file_cache_valid 60s;
  types { application/json json; image/jpeg jpg; }
  client_body_temp_path $NGINX_DIR;
  proxy_temp_path $NGINX_DIR;
  fastcgi_temp_path $NGINX_DIR;
  uwsgi_temp_path $NGINX_DIR;
  scgi_temp_path $NGINX_DIR;
  server { listen 127.0.0.1:$NGINX_PORT; root $root; }
}
CONF
  nginx -c "$NGINX_DIR/nginx.conf" -p "$NGINX_DIR"
  until curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/"; do sleep 0.01; done
}
stop_nginx() {
  [ -n "${NGINX_DIR:-}" ] && [ -f "$NGINX_DIR/nginx.pid" ] && kill "$(cat "$NGINX_DIR/nginx.pid")" 2>/dev/null || true
  rm -rf "${NGINX_DIR:-/nonexistent}"
}
