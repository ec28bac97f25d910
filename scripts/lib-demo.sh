# shellcheck shell=bash disable=SC2034  # sourced; the DEMO_* variables set here are its results
# Shared pieces of the demo (scripts/demo.sh) and the end-to-end tests (tests/e2e):
# a throw-away PKI, the signed demo launcher, the demo folder, nginx as the update server,
# Xvfb, and binfmt_misc so that Linux can start the Windows launcher through Wine.
#
# Source it from bash; it sets no shell options of its own. Every service started here
# registers its own clean-up with demo_at_exit; a caller installs demo_install_traps once.
# Functions report problems on stderr and return non-zero; demo_die ends the script.

DEMO_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DEMO_REPO_ROOT=$(cd "$DEMO_LIB_DIR/.." && pwd)
DEMO_MINGW_CXX=${DEMO_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
DEMO_LOG_TAG=${DEMO_LOG_TAG:-demo}
# The signer of the demo's, the pictures' and the tests' launchers (a throw-away CA issues it).
DEMO_PUBLISHER="Tolvik Demo Publisher"

demo_log() { printf '[%s %3ds] %s\n' "$DEMO_LOG_TAG" "$SECONDS" "$*" >&2; }
demo_die() { printf '[%s] ERROR: %s\n' "$DEMO_LOG_TAG" "$*" >&2; exit 1; }

# --- clean-up ---------------------------------------------------------------------------
# Commands run in reverse order of registration when the script exits for any reason.
DEMO_CLEANUP=()
demo_at_exit() { DEMO_CLEANUP+=("$1"); }
demo_run_cleanup() {
  local i
  for ((i = ${#DEMO_CLEANUP[@]} - 1; i >= 0; i--)); do
    eval "${DEMO_CLEANUP[i]}" >/dev/null 2>&1 || true
  done
  DEMO_CLEANUP=()
}
# Signals become ordinary exits, so the EXIT trap cleans up on every path.
demo_install_traps() {
  trap 'rc=$?; demo_run_cleanup; exit $rc' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# Stops a process we started, by its id: TERM, then KILL after a grace period. Only a
# child of this shell is touched: an id that was already reaped may belong to another
# program by now.
demo_stop_pid() {
  local pid=$1 i
  [[ -n $pid ]] || return 0
  [[ $(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ') == "$$" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    demo_alive "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# True while the process runs (a zombie that was not yet reaped counts as ended).
demo_alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ -n $state && $state != Z* ]]
}

demo_require_tools() {
  local t missing=()
  for t in "$@"; do command -v "$t" >/dev/null 2>&1 || missing+=("$t"); done
  ((${#missing[@]} == 0)) || { demo_log "missing tools: ${missing[*]}"; return 1; }
}

# --- PKI (openssl) ----------------------------------------------------------------------
# demo_make_ca DIR CN: DIR/ca.pem and DIR/ca.key, a self-signed root valid for 30 days.
demo_make_ca() {
  local dir=$1 cn=$2
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" -subj "/O=Tolvik Demo/CN=$cn" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null ||
    { demo_log "openssl could not make the CA $cn"; return 1; }
}

# demo_issue CA_DIR OUT_PREFIX CN WHAT EXTENSION...: OUT_PREFIX.pem/.key, a certificate for
# CN with the given extension lines, issued for 30 days by the CA in CA_DIR; WHAT names it
# in the error message.
demo_issue() {
  local ca=$1 out=$2 cn=$3 what=$4 ext
  shift 4
  ext=$(mktemp)
  printf '%s\n' "$@" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid,issuer" >"$ext"
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$out.key" -out "$out.csr" \
    -subj "/O=Tolvik Demo/CN=$cn" 2>/dev/null &&
    openssl x509 -req -sha256 -days 30 -in "$out.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" \
      -set_serial "0x$(openssl rand -hex 8)" -extfile "$ext" -out "$out.pem" 2>/dev/null
  local rc=$?
  rm -f "$ext" "$out.csr"
  ((rc == 0)) || demo_log "openssl could not make $what"
  return $rc
}

# demo_make_signer CA_DIR OUT_PREFIX CN: OUT_PREFIX.pem/.key, a code-signing certificate
# issued by the CA in CA_DIR.
demo_make_signer() {
  demo_issue "$1" "$2" "$3" "the signer $3" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning"
}

# demo_make_tls_server CA_DIR OUT_PREFIX SAN: OUT_PREFIX.pem/.key, a TLS server certificate
# issued by the CA in CA_DIR for the subjectAltName SAN (e.g. "DNS:localhost,IP:127.0.0.1").
demo_make_tls_server() {
  demo_issue "$1" "$2" "Tolvik update server" "the TLS server certificate" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" "subjectAltName=$3"
}

# --- the demo launcher ------------------------------------------------------------------
# demo_build_launcher OUT VERSION: the MinGW demo launcher; VERSION is baked in, so two
# versions are two different files.
demo_build_launcher() {
  local out=$1 version=$2
  demo_require_tools "$DEMO_MINGW_CXX" || return 1
  "$DEMO_MINGW_CXX" -std=c++17 -O2 -static -s -Wall -Wextra \
    -DDEMO_LAUNCHER_VERSION="\"$version\"" \
    -o "$out" "$DEMO_REPO_ROOT/tools/demo_launcher.cpp" ||
    { demo_log "could not build the demo launcher $version"; return 1; }
}

# demo_sign IN OUT CERT_PREFIX: Authenticode signature, SHA-256, no time stamp (offline).
demo_sign() {
  local in=$1 out=$2 signer=$3
  rm -f "$out"
  osslsigncode sign -h sha256 -n "Tolvik launcher" -certs "$signer.pem" -key "$signer.key" \
    -in "$in" -out "$out" >/dev/null ||
    { demo_log "osslsigncode could not sign $in"; return 1; }
}

# --- settings files ---------------------------------------------------------------------
# demo_write_tolvik_ini FILE VERSION LANG [extra section lines...]: the launcher's settings,
# written the way the updater itself writes INI files (CR LF, one empty line between
# sections), so that a rewrite of "Version" changes exactly one line.
demo_write_tolvik_ini() {
  local file=$1 version=$2 lang=$3
  shift 3
  {
    printf '; Tolvik launcher settings\r\n'
    printf '[Window]\r\nWidth=1024\r\nHeight=768\r\n\r\n'
    printf '[DEFAULT]\r\nVersion=%s\r\nLANG=%s\r\n; kept by every update\r\nServer=eu-1\r\n\r\n' \
      "$version" "$lang"
    printf '[Audio]\r\nVolume=80\r\n'
  } >"$file"
}

# demo_write_updater_ini FILE URL PUBLISHER TRUST_ANCHORS [TLS_TRUST_ANCHORS]
demo_write_updater_ini() {
  printf '[Updater]\r\nServerURL=%s\r\nPublisher=%s\r\nTrustAnchors=%s\r\n' "$2" "$3" "$4" >"$1"
  if (($# > 4)); then printf 'TlsTrustAnchors=%s\r\n' "$5" >>"$1"; fi
}

demo_write_catalogue() {  # FILE LANGUAGE VERSION
  printf '# Tolvik launcher, %s catalogue, version %s\nmsgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "Play"\nmsgstr "Play %s"\n' \
    "$2" "$3" "$3" >"$1"
}

# --- the update server (nginx) ----------------------------------------------------------
# demo_nginx_start ROOT RUN_DIR [EXE_RATE [CERT KEY]]: serves ROOT on a free loopback port
# with a config and prefix of its own under RUN_DIR. EXE_RATE (e.g. 64k, 0 for no limit)
# slows /app/tolvik.exe down so that the loading animation can be watched. With CERT and
# KEY (PEM files) it serves HTTPS only, TLS 1.2 and 1.3. Sets DEMO_NGINX_PORT,
# DEMO_NGINX_PID, DEMO_NGINX_ACCESS_LOG and DEMO_NGINX_URL (the base URL).
demo_nginx_start() {
  local root=$1 run=$2 rate=${3:-0} cert=${4:-} key=${5:-} attempt port conf temps="" d tls="" scheme=http
  demo_require_tools nginx curl ss || return 1
  mkdir -p "$run/nginx"
  root=$(cd "$root" && pwd)
  for d in client_body proxy fastcgi uwsgi scgi; do
    nginx -V 2>&1 | grep -q -- "--without-http_${d}_module" && continue
    temps+="  ${d}_temp_path $run/nginx/${d}_temp;"$'\n'
  done
  if [[ -n $cert ]]; then
    scheme=https
    tls="    ssl_certificate $(cd "$(dirname "$cert")" && pwd)/$(basename "$cert");
    ssl_certificate_key $(cd "$(dirname "$key")" && pwd)/$(basename "$key");
    ssl_protocols TLSv1.2 TLSv1.3;"
  fi
  for ((attempt = 0; attempt < 20; attempt++)); do
    port=$((20000 + RANDOM % 40000))
    [[ -z $(ss -Htln "( sport = :$port )" 2>/dev/null) ]] || continue
    conf=$run/nginx/nginx.conf
    cat >"$conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $run/nginx/nginx.pid;
error_log $run/nginx/error.log warn;
events { worker_connections 64; }
http {
$temps  # combined, plus the TLS version of the connection as the last field ("-" without TLS)
  log_format tolvik '\$remote_addr - \$remote_user [\$time_local] "\$request" \$status \$body_bytes_sent '
                    '"\$http_referer" "\$http_user_agent" \$ssl_protocol';
  access_log $run/nginx/access.log tolvik;
  default_type application/octet-stream;
  types { text/plain ini po; application/octet-stream exe; }
  server {
    listen 127.0.0.1:$port${cert:+ ssl};
$tls
    root $root;
    location = /app/tolvik.exe { limit_rate $rate; }
  }
}
EOF
    : >"$run/nginx/access.log"
    nginx -p "$run/nginx/" -e "$run/nginx/error.log" -c "$conf" >>"$run/nginx/stderr.log" 2>&1 &
    DEMO_NGINX_PID=$!
    local i
    for ((i = 0; i < 50; i++)); do
      if ! demo_alive "$DEMO_NGINX_PID"; then break; fi
      # The readiness probe only asks whether nginx answers; it checks no certificate.
      if curl -s -k -o /dev/null --max-time 2 "$scheme://127.0.0.1:$port/"; then
        DEMO_NGINX_PORT=$port
        DEMO_NGINX_URL=$scheme://127.0.0.1:$port
        DEMO_NGINX_ACCESS_LOG=$run/nginx/access.log
        demo_at_exit "demo_stop_pid $DEMO_NGINX_PID"
        # The readiness probe is not a request of the updater's.
        : >"$DEMO_NGINX_ACCESS_LOG"
        return 0
      fi
      sleep 0.1
    done
    demo_stop_pid "$DEMO_NGINX_PID"
    # Another program took the port between the check and the bind: try another one.
    grep -q "Address already in use" "$run/nginx/error.log" "$run/nginx/stderr.log" 2>/dev/null && continue
    demo_log "nginx did not start:"
    cat "$run/nginx/error.log" "$run/nginx/stderr.log" >&2 2>/dev/null
    return 1
  done
  demo_log "no free loopback port for nginx"
  return 1
}

# Request paths nginx served, one a line, in order.
demo_nginx_paths() { awk '{ print $7 }' "$DEMO_NGINX_ACCESS_LOG"; }

# --- X server ---------------------------------------------------------------------------
# demo_xvfb_start RUN_DIR [extra Xvfb arguments]: a private X server on a free display.
# Sets DEMO_DISPLAY (":N"), DEMO_XVFB_PID and DEMO_XVFB_LOG (its stderr).
demo_xvfb_start() {
  local run=$1 i
  shift
  demo_require_tools Xvfb || return 1
  mkdir -p "$run"
  DEMO_XVFB_LOG=$run/xvfb.log
  : >"$run/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset "$@" \
    3>"$run/xvfb.display" 2>"$DEMO_XVFB_LOG" &
  DEMO_XVFB_PID=$!
  demo_at_exit "demo_stop_pid $DEMO_XVFB_PID"
  for ((i = 0; i < 100; i++)); do
    if [[ -s $run/xvfb.display ]]; then
      DEMO_DISPLAY=:$(head -n1 "$run/xvfb.display" | tr -d '[:space:]')
      return 0
    fi
    demo_alive "$DEMO_XVFB_PID" || break
    sleep 0.1
  done
  demo_log "Xvfb did not start:"
  cat "$DEMO_XVFB_LOG" >&2
  return 1
}

# --- Windows launcher on Linux: binfmt_misc and Wine ------------------------------------
# The Linux updater starts "./tolvik.exe" with posix_spawn; the kernel runs a PE file only
# through a binfmt_misc entry. demo_binfmt_setup makes sure one handles "MZ": an existing
# entry that is not ours is used as it is; otherwise we register our own, named after our
# process, so parallel runs never remove each other's. On failure DEMO_BINFMT_WHY says why.
DEMO_BINFMT_DIR=/proc/sys/fs/binfmt_misc
demo_binfmt_setup() {
  local wine entry
  DEMO_BINFMT_WHY=""
  DEMO_BINFMT_NAME=""
  wine=$(command -v wine 2>/dev/null) || { DEMO_BINFMT_WHY="wine is not installed"; return 1; }
  if [[ ! -e $DEMO_BINFMT_DIR/register ]]; then
    if [[ $(id -u) -ne 0 ]]; then
      DEMO_BINFMT_WHY="binfmt_misc is not mounted and mounting it needs root"
      return 1
    fi
    mount -t binfmt_misc binfmt_misc "$DEMO_BINFMT_DIR" 2>/dev/null ||
      { DEMO_BINFMT_WHY="cannot mount binfmt_misc on $DEMO_BINFMT_DIR"; return 1; }
  fi
  grep -qx enabled "$DEMO_BINFMT_DIR/status" 2>/dev/null ||
    { DEMO_BINFMT_WHY="binfmt_misc is disabled ($DEMO_BINFMT_DIR/status)"; return 1; }
  for entry in "$DEMO_BINFMT_DIR"/*; do
    case ${entry##*/} in register | status | tolvik-wine*) continue ;; esac
    if grep -qx enabled "$entry" 2>/dev/null && grep -qx "offset 0" "$entry" &&
      grep -qx "magic 4d5a" "$entry"; then
      demo_log "binfmt_misc: ${entry##*/} already starts PE files ($(grep ^interpreter "$entry"))"
      return 0
    fi
  done
  if [[ $(id -u) -ne 0 ]]; then
    DEMO_BINFMT_WHY="registering a binfmt_misc entry needs root"
    return 1
  fi
  local name=tolvik-wine-$$
  [[ -e $DEMO_BINFMT_DIR/$name ]] && echo -1 >"$DEMO_BINFMT_DIR/$name"
  if ! echo ":$name:M::MZ::$wine:" >"$DEMO_BINFMT_DIR/register" 2>/dev/null; then
    DEMO_BINFMT_WHY="the kernel refused the binfmt_misc entry (:$name:M::MZ::$wine:)"
    return 1
  fi
  DEMO_BINFMT_NAME=$name
  demo_at_exit "echo -1 >$DEMO_BINFMT_DIR/$name"
  demo_log "binfmt_misc: registered $name -> $wine"
}

# demo_wine_env PREFIX: the environment Wine needs, inherited by the updater and so by
# the launcher it starts.
demo_wine_env() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

# demo_wine_prepare LAUNCHER.EXE: runs the launcher once through Wine (creating the prefix
# on first use, which takes up to a minute), so that later starts are quick and a broken
# Wine shows up here rather than as a missing launcher start. Needs demo_wine_env first.
demo_wine_prepare() {
  local exe=$1 scratch rc
  scratch=$(mktemp -d)
  cp "$exe" "$scratch/probe.exe"
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    cd "$scratch" &&
      flock -w 180 9 &&
      timeout -k 5 150 wine ./probe.exe --probe >wine.out 2>&1
  ) 9>"$WINEPREFIX.lock"
  rc=$?
  if ((rc != 0)) || ! grep -qx "started with: --probe" "$scratch/launcher.log" 2>/dev/null; then
    demo_log "wine could not run the demo launcher (exit $rc):"
    tail -n 20 "$scratch/wine.out" >&2 2>/dev/null
    rm -rf "$scratch"
    return 1
  fi
  rm -rf "$scratch"
  demo_at_exit "WINEPREFIX='$WINEPREFIX' wineserver -k"
}

# --- the demo folder --------------------------------------------------------------------
# demo_make_gif TARGET BUILD_DIR: images/load.gif from the project's make_demo_gif tool.
demo_make_gif() {
  local target=$1 build=$2 tool=$2/tools/make_demo_gif
  if [[ ! -x $tool ]]; then
    cmake --build "$build" --target make_demo_gif -j2 >/dev/null 2>&1 ||
      { demo_log "no make_demo_gif in $build (is add_subdirectory(tools) in CMakeLists.txt?)"; return 1; }
  fi
  "$tool" "$target" >/dev/null || { demo_log "make_demo_gif failed"; return 1; }
}

# demo_recording_launcher FILE: a stand-in launcher for start-up paths: it appends its
# argument words, each in <>, as one line to "recorder.log" in its working directory.
demo_recording_launcher() {
  cat >"$1" <<'EOF'
#!/bin/sh
printf '<%s>' "$@" >>recorder.log
printf '\n' >>recorder.log
EOF
  chmod +x "$1"
}

# demo_wait_file FILE SECONDS: waits until FILE exists and is not empty.
demo_wait_file() {
  local file=$1 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    [[ -s $file ]] && return 0
    sleep 0.2
  done
  [[ -s $file ]]
}

# demo_wait_exit PID SECONDS: waits for a child process to end and returns its exit code;
# 124 when it still runs after SECONDS (it is then stopped).
demo_wait_exit() {
  local pid=$1 deadline=$((SECONDS + $2))
  while demo_alive "$pid"; do
    if ((SECONDS >= deadline)); then
      demo_stop_pid "$pid"
      return 124
    fi
    sleep 0.1
  done
  local rc=0
  wait "$pid" || rc=$?
  return $rc
}

# demo_shot WID FILE: a PNG picture of the window. Bounded: import can hang when the window
# goes away in the middle of the grab.
demo_shot() { timeout -k 2 15 import -window "$1" "$2"; }

# demo_find_window NAME SECONDS: prints the id of the first visible window named NAME.
demo_find_window() {
  timeout "$2" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
