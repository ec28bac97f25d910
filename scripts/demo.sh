#!/usr/bin/env bash
# The updater demo: builds the Linux updater, makes ./demo/ (an installation at version
# 1.0 with a signed demo launcher, a throw-away CA and publisher, an update server folder
# announcing 1.6), serves it with nginx on loopback and runs the updater there.
# With a usable display the window waits for you; without one the demo runs it on Xvfb,
# clicks Update itself, saves screenshots and prints what happened.
# Usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib-demo.sh
source scripts/lib-demo.sh
DEMO_LOG_TAG=demo
demo_install_traps

# TOLVIK_DEMO_BUILD picks another build folder (absolute or relative to the repository).
BUILD=${TOLVIK_DEMO_BUILD:-build/linux}

demo_log "installing missing packages (scripts/setup-debian.sh)"
bash scripts/setup-debian.sh

demo_log "building the Linux updater in $BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the demo runs: the updater with its modules, and the tool that draws
# images/load.gif. The test runners would take most of the build time.
cmake --build "$BUILD" -j2 --target tolvik-updater tolvik-gtk tolvik-crypto make_demo_gif
BUILD=$(cd "$BUILD" && pwd)
UPDATER=$BUILD/tolvik-updater
[[ -x $UPDATER ]] || demo_die "the build made no $BUILD/tolvik-updater"

# --- the demo folder --------------------------------------------------------------------
DEMO=$PWD/demo
RUN=$(mktemp -d "${TMPDIR:-/tmp}/tolvik-demo.XXXXXX")
demo_at_exit "rm -rf '$RUN'"
demo_log "making $DEMO"
rm -rf "$DEMO"
mkdir -p "$DEMO/images" "$DEMO/languages" "$DEMO/pki" "$DEMO/server/app"

demo_make_ca "$DEMO/pki" "Tolvik Demo Root CA" || demo_die "no CA"
demo_make_signer "$DEMO/pki" "$DEMO/pki/publisher" "$DEMO_PUBLISHER" || demo_die "no publisher certificate"
demo_build_launcher "$RUN/launcher-1.0.exe" 1.0 || demo_die "no demo launcher"
demo_build_launcher "$RUN/launcher-1.6.exe" 1.6 || demo_die "no demo launcher"
demo_sign "$RUN/launcher-1.0.exe" "$DEMO/tolvik.exe" "$DEMO/pki/publisher" || demo_die "signing failed"
demo_sign "$RUN/launcher-1.6.exe" "$DEMO/server/app/tolvik.exe" "$DEMO/pki/publisher" || demo_die "signing failed"
# Linux starts a program only with its execute bit; the updater keeps the installed
# launcher's permission bits when it replaces it.
chmod +x "$DEMO/tolvik.exe"

demo_write_tolvik_ini "$DEMO/tolvik.ini" 1.0 English
demo_make_gif "$DEMO/images/load.gif" "$BUILD" || demo_die "no images/load.gif"
demo_write_catalogue "$DEMO/languages/tolvik.en.po" English 1.0
demo_write_catalogue "$DEMO/languages/tolvik.po" Czech 1.0
printf '1.6\n' >"$DEMO/server/app/update.ini"
demo_write_catalogue "$DEMO/server/app/tolvik.en.po" English 1.6
demo_write_catalogue "$DEMO/server/app/tolvik.po" Czech 1.6
cp "$DEMO/tolvik.ini" "$RUN/tolvik.ini.before"
old_sha=$(sha256sum <"$DEMO/tolvik.exe" | cut -d' ' -f1)

# The launcher is served at 64 KiB/s, about three seconds, so the animation can be seen.
demo_nginx_start "$DEMO/server" "$RUN" 64k || demo_die "nginx did not start"
demo_write_updater_ini "$DEMO/tolvik-updater.ini" "http://127.0.0.1:$DEMO_NGINX_PORT" "$DEMO_PUBLISHER" "$DEMO/pki/ca.pem"
demo_log "update server: http://127.0.0.1:$DEMO_NGINX_PORT (nginx, serving $DEMO/server)"

# The new launcher is a Windows program: Linux starts it through binfmt_misc and Wine.
demo_wine_env "$BUILD/wineprefix"
launcher_runs=1
if ! demo_binfmt_setup; then
  demo_log "WARNING: $DEMO_BINFMT_WHY; the updater will not be able to start tolvik.exe"
  launcher_runs=0
elif ! demo_wine_prepare "$RUN/launcher-1.0.exe"; then
  demo_log "WARNING: Wine cannot run the demo launcher; the updater will not be able to start it"
  launcher_runs=0
fi

# --- run the updater --------------------------------------------------------------------
if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  demo_log "showing the updater on $DISPLAY: click Update (or Skip) in the window \"TOLVIK UPDATER\""
  (cd "$DEMO" && exec "$UPDATER") &
  updater_pid=$!
  wait "$updater_pid" && rc=0 || rc=$?
else
  demo_log "no usable display: running the updater on Xvfb"
  demo_require_tools xdotool import || demo_die "xdotool and import are needed"
  demo_xvfb_start "$RUN" || demo_die "Xvfb did not start"
  export DISPLAY=$DEMO_DISPLAY
  xdotool mousemove 0 0
  (cd "$DEMO" && exec "$UPDATER") >"$RUN/updater.out" 2>&1 &
  updater_pid=$!
  wid=$(demo_find_window "TOLVIK UPDATER" 30) || true
  if [[ -z $wid ]]; then
    demo_stop_pid "$updater_pid"
    cat "$RUN/updater.out" >&2
    demo_die "the window \"TOLVIK UPDATER\" did not appear within 30 s"
  fi
  sleep 1
  import -window "$wid" "$DEMO/screenshot-offer.png" && demo_log "saved demo/screenshot-offer.png"
  demo_log "clicking Update"
  xdotool mousemove --window "$wid" $((48 + 115)) $((80 + 26)) click 1
  sleep 1
  import -window "$wid" "$DEMO/screenshot-updating.png" 2>/dev/null &&
    demo_log "saved demo/screenshot-updating.png"
  rc=0
  demo_wait_exit "$updater_pid" 120 || rc=$?
  ((rc != 124)) || demo_log "the updater did not end within 120 s and was stopped"
fi
demo_log "the updater ended with exit code $rc"

# --- what happened ----------------------------------------------------------------------
if ((launcher_runs)); then
  demo_wait_file "$DEMO/launcher.log" 90 || true
else
  sleep 2
fi
new_sha=$(sha256sum <"$DEMO/tolvik.exe" | cut -d' ' -f1)
served_sha=$(sha256sum <"$DEMO/server/app/tolvik.exe" | cut -d' ' -f1)
version_of() { sed -n 's/^Version=\(.*\)\r$/\1/p' "$1" | head -n1; }

echo
echo "=== What happened ==="
echo "requests to the update server: $(demo_nginx_paths | tr '\n' ' ')"
if [[ -s $DEMO/launcher.log ]]; then
  echo "launcher.log:                  $(cat "$DEMO/launcher.log")"
else
  echo "launcher.log:                  (none: the launcher did not run)"
fi
echo "tolvik.ini Version:            before $(version_of "$RUN/tolvik.ini.before"), after $(version_of "$DEMO/tolvik.ini")"
echo "tolvik.exe sha256 before:      $old_sha"
echo "tolvik.exe sha256 now:         $new_sha"
echo "served tolvik.exe sha256:      $served_sha"
if [[ $new_sha == "$served_sha" ]]; then
  echo "                               -> the launcher was updated"
else
  echo "                               -> the old launcher is still installed"
fi
if [[ -x $DEMO/tolvik.exe ]]; then
  echo "tolvik.exe execute bit:        set"
else
  echo "tolvik.exe execute bit:        NOT set (Linux cannot start it)"
fi
for po in tolvik.en.po tolvik.po; do
  if cmp -s "$DEMO/languages/$po" "$DEMO/server/app/$po"; then state="updated"; else state="NOT updated"; fi
  echo "languages/$po: $state ($(head -n1 "$DEMO/languages/$po"))"
done
echo "screenshots:                   $(cd "$DEMO" && find . -name 'screenshot-*.png' -printf '%f ')"
# The run log is what a player's support would ask for: show this run's part of it.
if [[ -s $DEMO/tolvik-updater.log ]]; then
  echo "run log demo/tolvik-updater.log, its last run:"
  tr -d '\r' <"$DEMO/tolvik-updater.log" | awk '/^=== / { run = "" } { run = run "    " $0 "\n" } END { printf "%s", run }'
else
  echo "run log demo/tolvik-updater.log: (none written)"
fi
# The launcher inherits the updater's output: its first line names the launcher's version.
if [[ -s $RUN/updater.out ]]; then
  echo "console output of the updater and the launcher it started:"
  tr -d '\r' <"$RUN/updater.out" | sed 's/^/    /'
fi
