#!/bin/sh
# One live desktop run: the program on the stand-in ROM at scale S with
# scanline level L, on OpenGL or (path "dc") without; the canvas cut from a
# screenshot of the root window must match the 1× golden picture scaled by
# S with every repeated row at half brightness when L is 2.
# Usage: live_screenshot.sh QUORLAN SOURCE_DIR WORK_DIR PATH S L
set -u
quorlan=$1 src=$2 work=$3 path=$4 scale=$5 level=$6
name="live_${path}_x${scale}_l${level}"
mkdir -p "$work/roms"
z80asm -o "$work/roms/48.rom" "$src/stand_in_48k.s" || exit 1
printf '{"view": {"scale": %s, "scanlines": %s, "maintain_aspect": true, "show_statusbar": false, "show_toolbar": false}, "update": {"check_enabled": false}}\n' \
    "$scale" "$level" >"$work/$name.json"
w=$((352 * scale)) h=$((296 * scale))
convert "$src/live_golden.png" -sample "${w}x${h}!" -fx "(j % $scale != 0 && $level == 2) ? u * 0.5 : u" \
    "$work/$name.expected.png" || exit 1

if [ "$path" = dc ]; then export QUORLAN_NO_GL=1; else unset QUORLAN_NO_GL; fi
# No session bus for libdbus to launch by forking the program.
export DBUS_SESSION_BUS_ADDRESS=disabled:
"$quorlan" --config "$work/$name.json" --machine 48k --roms-dir "$work/roms" --debug-protocol none \
    >"$work/$name.log" 2>&1 &
pid=$!
result=1
tries=0
differing="?"
# Up to a minute: a loaded machine can take long to show the window.
while [ $tries -lt 120 ] && kill -0 $pid 2>/dev/null; do
    tries=$((tries + 1))
    sleep 0.5
    window=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | tail -1)
    [ -n "$window" ] || continue
    info=$(xwininfo -id "$window") || continue
    X=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    Y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    WIDTH=$(echo "$info" | sed -n 's/.*Width: *//p')
    HEIGHT=$(echo "$info" | sed -n 's/.*Height: *//p')
    # The window is sized to the picture: it ends at the client area's
    # bottom, centred across a menu bar that may be wider.
    top=$((Y + HEIGHT - h))
    left=$((X + (WIDTH - w) / 2))
    import -window root "$work/$name.root.png" 2>/dev/null || continue
    convert "$work/$name.root.png" -crop "${w}x${h}+${left}+${top}" +repage "$work/$name.png" || continue
    differing=$(compare -metric AE -fuzz 2% "$work/$name.expected.png" "$work/$name.png" null: 2>&1)
    if [ "${differing%%.*}" -le $((w * h / 200)) ] 2>/dev/null; then
        result=0
        break
    fi
done
echo "$name: $differing pixels differ (window ${X:-?},${Y:-?} ${WIDTH:-?}x${HEIGHT:-?})"
kill $pid 2>/dev/null
wait $pid
exit $result
