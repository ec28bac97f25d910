#!/usr/bin/env bash
# The pictures of the README: the offered update, the busy window and an error report, on
# both builds (GTK on Xvfb, the Windows build under Wine on Xvfb), made from the demo's
# installation and update server. Writes docs/screenshots/{linux,windows}-{offer,busy,error}.png.
# Usage: scripts/screenshots.sh   (builds what it needs in build/linux and build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib-demo.sh
source scripts/lib-demo.sh
DEMO_LOG_TAG=screenshots
demo_install_traps

OUT=$PWD/docs/screenshots
bash scripts/setup-debian.sh
demo_log "building the Linux updater (build/linux) and the Windows updater (build/windows)"
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j2 --target tolvik-updater make_demo_gif >/dev/null
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j2 --target tolvik-updater >/dev/null
LINUX_UPDATER=$PWD/build/linux/tolvik-updater
WINDOWS_UPDATER=$PWD/build/windows/tolvik-updater.exe

RUN=$(mktemp -d "${TMPDIR:-/tmp}/tolvik-shots.XXXXXX")
demo_at_exit "rm -rf '$RUN'"
mkdir -p "$OUT" "$RUN/server/app" "$RUN/broken/app"
demo_make_ca "$RUN/pki" "Tolvik Demo Root CA" || demo_die "no CA"
demo_make_signer "$RUN/pki" "$RUN/pki/publisher" "$DEMO_PUBLISHER" || demo_die "no publisher certificate"
demo_build_launcher "$RUN/launcher-1.0.exe" 1.0 || demo_die "no demo launcher"
demo_build_launcher "$RUN/launcher-1.6.exe" 1.6 || demo_die "no demo launcher"
demo_sign "$RUN/launcher-1.0.exe" "$RUN/tolvik-1.0.exe" "$RUN/pki/publisher" || demo_die "signing failed"
demo_sign "$RUN/launcher-1.6.exe" "$RUN/server/app/tolvik.exe" "$RUN/pki/publisher" || demo_die "signing failed"
printf '1.6\r\n' >"$RUN/server/app/update.ini"
demo_write_catalogue "$RUN/server/app/tolvik.en.po" English 1.6
demo_write_catalogue "$RUN/server/app/tolvik.po" Czech 1.6
# A version document that is no number: players see the error report.
printf '1,6 beta\r\n' >"$RUN/broken/app/update.ini"
demo_make_gif "$RUN/load.gif" build/linux || demo_die "no images/load.gif"

# Slow enough (16 KiB/s) that the busy window stays on screen for its picture.
demo_nginx_start "$RUN/server" "$RUN/nginx" 16k || demo_die "nginx did not start"
url=$DEMO_NGINX_URL
demo_xvfb_start "$RUN/x" || demo_die "Xvfb did not start"
export DISPLAY=$DEMO_DISPLAY
demo_wine_env "$PWD/build/wineprefix"
demo_wine_prepare "$RUN/launcher-1.0.exe" || demo_die "Wine cannot run the demo launcher"

# make_installation DIR SERVER_URL: a demo installation at version 1.0.
make_installation() {
  rm -rf "$1"
  mkdir -p "$1/images" "$1/languages"
  cp "$RUN/tolvik-1.0.exe" "$1/tolvik.exe"
  chmod +x "$1/tolvik.exe"
  cp "$RUN/load.gif" "$1/images/load.gif"
  demo_write_tolvik_ini "$1/tolvik.ini" 1.0 English
  demo_write_catalogue "$1/languages/tolvik.en.po" English 1.0
  demo_write_catalogue "$1/languages/tolvik.po" Czech 1.0
  demo_write_updater_ini "$1/tolvik-updater.ini" "$2" "$DEMO_PUBLISHER" "$RUN/pki/ca.pem"
}

# shoot NAME WINDOW_ID: the window's picture as docs/screenshots/NAME.png.
shoot() {
  demo_shot "$2" "$OUT/$1.png" && demo_log "saved docs/screenshots/$1.png"
}

# open_window NAME SERVER_URL TITLE COMMAND...: runs COMMAND in a new installation that
# asks SERVER_URL, waits for the window TITLE and takes its picture NAME; sets PID and WID.
open_window() {
  local name=$1 server=$2 title=$3
  shift 3
  make_installation "$RUN/$name" "$server"
  (cd "$RUN/$name" && exec timeout -k 5 120 "$@") >"$RUN/$name.out" 2>&1 &
  PID=$!
  WID=$(demo_find_window "$title" 60) || demo_die "$name: no window \"$title\""
  sleep 1
  shoot "$name" "$WID"
}

# pictures BUILD COMMAND...: the three pictures of one build.
pictures() {
  local build=$1
  shift
  xdotool mousemove 0 0
  open_window "$build-offer" "$url" "TOLVIK UPDATER" "$@"
  xdotool mousemove --window "$WID" $((48 + 115)) $((80 + 26)) click 1
  # Moved off the button, so the disabled Update button shows its normal look in grey.
  xdotool mousemove --window "$WID" 300 230
  sleep 1.5
  shoot "$build-busy" "$WID"
  demo_wait_exit "$PID" 100 >/dev/null || demo_log "$build: the update did not end in time"

  open_window "$build-error" "$url/broken" "TOLVIK launcher" "$@"
  # OK: the right-hand button of GTK's dialog; Return in Windows' message box.
  if [[ $build == linux ]]; then
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    xdotool mousemove --window "$WID" $((WIDTH * 3 / 4)) $((HEIGHT - 18)) click 1
  else
    xdotool key --window "$WID" Return
  fi
  demo_wait_exit "$PID" 30 >/dev/null || demo_log "$build: the updater did not end after OK"
}

# The broken version document lies below the same server.
mkdir -p "$RUN/server/broken"
cp -r "$RUN/broken/app" "$RUN/server/broken/"
pictures linux "$LINUX_UPDATER"
pictures windows wine "$WINDOWS_UPDATER"
ls -l "$OUT"
