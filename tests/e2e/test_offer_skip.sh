#!/usr/bin/env bash
# The offered update on a real X server (Xvfb) with nginx as the update server: the window
# "TOLVIK UPDATER" checked to the pixel, the buttons' hover, press and release rules driven
# with xdotool, Skip starting the installed launcher with its language argument, and
# closing the window starting nothing and writing nothing.
# Usage: bash test_offer_skip.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool import convert compare nginx curl || e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"

server=$E2E_TMP/server
e2e_server_dir "$server" "1.6"
e2e_nginx "$server"
url=$DEMO_NGINX_URL
e2e_xvfb
# The pointer starts in the middle of the screen, where the window will appear: move it
# away so the first look is the normal one.
xdotool mousemove 0 0

# make_case DIR LANG: a folder whose installed version 1.0 is older than the served 1.6.
make_case() {
  e2e_make_folder "$1" 1.0 "$2"
  demo_write_updater_ini "$1/tolvik-updater.ini" "$url" "$E2E_PUBLISHER" ""
  cp "$1/tolvik.ini" "$1.tolvik.ini.before"
  e2e_snapshot "$1" >"$1.before"
}

# ---------------------------------------------------------------------------------------
demo_log "case 1: the offered window, hover, press and release, then Skip"
work=$E2E_TMP/skip
make_case "$work" Slovensky
: >"$DEMO_NGINX_ACCESS_LOG"
e2e_start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 20) || true
[[ -n $wid ]] || { e2e_wait_updater 1 "no window"; e2e_fatal "the window \"TOLVIK UPDATER\" did not appear within 20 s"; }

eval "$(xdotool getwindowgeometry --shell "$wid")"
e2e_equal "client size" "331x248" "${WIDTH}x${HEIGHT}"
# Centred on the 1280 x 1024 screen: ((1280 - 331) / 2, (1024 - 248) / 2).
e2e_equal "position" "474,388" "$X,$Y"

shot=$(e2e_wait_px offer "$wid" 53 90 "$GREEN" 0 10)
face=$(e2e_px "$shot" 2 2)
demo_log "window face colour: $face"
light_grey() { e2e_grey "$1" && ((16#${1:1:2} >= 16#C0)); }
e2e_check "face colour is a light grey" light_grey "$face"

# Update and Skip in StateNormal; the lower bands 44 to 51 run from row 44 to row 52
# between #41D382 and #219A54 (Update) and #47A6E0 and #2D8BC8 (Skip).
e2e_expect_buttons_at_rest "$shot"
update51=$(e2e_face_mix '#41D382' '#219A54' "$(awk 'BEGIN{print 7/8}')")
skip51=$(e2e_face_mix '#47A6E0' '#2D8BC8' "$(awk 'BEGIN{print 7/8}')")
e2e_px_table "$shot" <<EOF
$((UPD_X + 5)) $((UPD_Y + 51)) $update51 1 Update normal, row 51
$((UPD_X + 225)) $((UPD_Y + 51)) $update51 1 Update normal, row 51
$((UPD_X + 5)) $((SKIP_Y + 51)) $skip51 1 Skip normal, row 51
$((UPD_X + 225)) $((SKIP_Y + 51)) $skip51 1 Skip normal, row 51
EOF
# The captions, Label5 in green, dark text in the boxes of Label1, Label3 and Label4;
# none of it green.
e2e_expect_texts "$shot"
# The default text colour is fixed with the fixed face colour, whatever the theme.
for box in "143 30 65 8" "130 30 78 40" "99 30 232 8"; do
  # shellcheck disable=SC2086
  e2e_check "text in box $box in black" test "$(e2e_count_colour "$shot" $box '#000000')" -gt 10
done
e2e_equal "Label4 has no green" 0 "$(e2e_count_colour "$shot" 99 30 232 8 "$LABEL_GREEN")"

# Everything that is no control shows the face colour alone; the hidden animation too.
e2e_expect_face_only "$shot" "$face" "331 36 0 212" "48 132 0 80" "52 132 279 80" "331 28 0 132"

# Hover: the upper band becomes a gradient from row -1 (#49D685) to row 45 (#2ECC71).
e2e_hover_update "$wid"
e2e_expect_px "Update hover, row 10" "$E2E_SHOT" 53 $((UPD_Y + 10)) "$(e2e_face_mix '#49D685' "$GREEN" "$(awk 'BEGIN{print 11/46}')")" 1

# Press: StateClicked, halfway between its two colours at row 23.
e2e_press_update "$wid"
e2e_expect_px "Update pressed, row 23" "$E2E_SHOT" 53 $((UPD_Y + 23)) "$(e2e_face_mix '#28B062' '#249F58' 0.5)" 1

# Drag off the button and release over the background: no click. The released button
# shows its hover look until the next movement, then its normal look.
xdotool mousemove --window "$wid" 10 240
sleep 0.3
xdotool mouseup 1
sleep 1.5
e2e_check "release off the button: the updater still runs" demo_alive "$E2E_UPID"
e2e_equal "release off the button: no download started" "/app/update.ini" "$(e2e_requests)"
xdotool mousemove --window "$wid" 12 238
shot=$(e2e_wait_px released "$wid" 53 "$UPD_Y" "$GREEN" 0 5)
e2e_expect_px "Update back to normal after the next movement" "$shot" 53 "$UPD_Y" "$GREEN"

# Skip: the hand-over. The language table has four rows on every path, so "Slovensky"
# gets "--lang sk" from Skip too.
e2e_hover_skip "$wid"
xdotool click 1
e2e_wait_updater 15 "Skip"
e2e_expect_launch "Skip: launcher arguments" "$work/recorder.log" 10 "<--lang><sk>"
e2e_check "Skip: tolvik.ini unchanged byte for byte" cmp -s "$work.tolvik.ini.before" "$work/tolvik.ini"
e2e_unchanged "Skip: nothing else written" "$work.before" "$work" ./recorder.log ./tolvik-updater.log
e2e_check "Skip: the run log notes the offer and Skip" \
  grep -q "update offered.*Skip clicked.*starting tolvik.exe --lang sk" <(tr -d '\r\n' <"$work/tolvik-updater.log")
e2e_equal "Skip: requests" "/app/update.ini" "$(e2e_requests)"
e2e_equal "Skip: no window left" "" "$(xdotool search --name '^TOLVIK UPDATER$' 2>/dev/null || true)"

# ---------------------------------------------------------------------------------------
demo_log "case 2: a version document ending in a line break; closing the offered window"
offer_shot=$E2E_ARTIFACTS/offer.png
printf '1.6\r\n' >"$server/app/update.ini"
work=$E2E_TMP/close
make_case "$work" English
: >"$DEMO_NGINX_ACCESS_LOG"
e2e_start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 20) || true
if [[ -z $wid ]]; then
  e2e_fail "close: the window did not appear within 20 s"
else
  shot=$(e2e_wait_px close-offer "$wid" 53 90 "$GREEN" 0 10)
  # "1.6\r\n" draws exactly as "1.6" did in case 1: the line break starts an empty line.
  for crop in 99x40+232+40 331x80+0+0; do
    e2e_same_pixels "\"1.6\\r\\n\" drawn as \"1.6\"" "$offer_shot" "$shot" "$crop"
  done
  e2e_check "close: WM_DELETE_WINDOW sent" e2e_wm_close "$wid"
  e2e_wait_updater 15 "close"
  sleep 2  # a launcher started by mistake would have written by now
  e2e_check "close: no launcher started" test ! -e "$work/recorder.log"
  e2e_check "close: tolvik.ini unchanged byte for byte" cmp -s "$work.tolvik.ini.before" "$work/tolvik.ini"
  e2e_unchanged "close: nothing written but the run log" "$work.before" "$work" ./tolvik-updater.log
  e2e_check "close: the run log notes the closed window" grep -q "window closed: launcher not started" "$work/tolvik-updater.log"
  e2e_equal "close: requests" "/app/update.ini" "$(e2e_requests)"
fi

# ---------------------------------------------------------------------------------------
demo_log "case 3: a dark GTK theme: the labels stay readable on the window's face"
work=$E2E_TMP/dark
make_case "$work" English
e2e_start_updater "$work" GTK_THEME=Adwaita:dark
wid=$(demo_find_window "TOLVIK UPDATER" 20) || true
if [[ -z $wid ]]; then
  e2e_fail "dark theme: the window did not appear within 20 s"
else
  shot=$(e2e_wait_px dark "$wid" 53 90 "$GREEN" 0 10)
  face=$(e2e_px "$shot" 2 2)
  # WCAG contrast of the darkest and the lightest colour in Label1's box against the face:
  # the text is the colour furthest from the face, and must stand out from it (>= 4.5).
  contrast=$(e2e_unique_colours "$shot" 143 30 65 8 | awk -v face="$face" '
    function hex(h) { h = toupper(h); return (index("0123456789ABCDEF", substr(h, 1, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(h, 2, 1)) - 1 }
    function lin(h,  v) { v = hex(h) / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ^ 2.4 }
    function lum(c) { return 0.2126 * lin(substr(c, 2, 2)) + 0.7152 * lin(substr(c, 4, 2)) + 0.0722 * lin(substr(c, 6, 2)) }
    function ratio(a, b) { return a > b ? (a + 0.05) / (b + 0.05) : (b + 0.05) / (a + 0.05) }
    BEGIN { f = lum(face); best = 1 }
    { r = ratio(lum($0), f); if (r > best) best = r }
    END { printf "%.2f", best }')
  demo_log "dark theme: face $face, Label1 contrast $contrast"
  e2e_check "dark theme: Label1 contrast $contrast against the face is at least 4.5" \
    awk -v c="$contrast" 'BEGIN { exit !(c >= 4.5) }'
  e2e_check "dark theme: the face is the same light grey" light_grey "$face"
  xdotool mousemove --window "$wid" $((UPD_X + 115)) $((SKIP_Y + 26))
  sleep 0.3
  xdotool click 1
  e2e_wait_updater 15 "dark theme: Skip"
fi

e2e_end
