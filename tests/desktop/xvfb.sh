#!/bin/sh
# The X display of the desktop tests: "start DIR" runs Xvfb on a free display
# number with openbox as window manager and writes ":N" to DIR/display;
# "stop DIR" ends both. When Xvfb cannot start there is no DIR/display and the
# tests skip.
set -u
dir=$2

stop() {
    for name in openbox xvfb; do
        if [ -s "$dir/$name.pid" ]; then
            kill "$(cat "$dir/$name.pid")" 2>/dev/null
            rm -f "$dir/$name.pid"
        fi
    done
    rm -f "$dir/display"
}

case $1 in
start)
    mkdir -p "$dir"
    stop
    if ! command -v Xvfb >/dev/null; then
        echo "xvfb: Xvfb is not installed; the desktop tests skip"
        exit 0
    fi
    : >"$dir/number"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/number" >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    tries=0
    until grep -q '^[0-9][0-9]*$' "$dir/number" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
            echo "xvfb: Xvfb did not start; the desktop tests skip"
            cat "$dir/xvfb.log"
            stop
            exit 0
        fi
        sleep 0.1
    done
    display=":$(cat "$dir/number")"
    if command -v openbox >/dev/null; then
        DISPLAY=$display openbox --sm-disable >"$dir/openbox.log" 2>&1 &
        echo $! >"$dir/openbox.pid"
        sleep 1
    fi
    echo "$display" >"$dir/display"
    echo "xvfb: display $display"
    ;;
stop)
    stop
    ;;
esac
