#!/bin/sh
# X displays of the desktop tests. "start DIR" runs Xvfb on a free display
# number with openbox as window manager and writes ":N" to DIR/display; when
# Xvfb cannot start there is no DIR/display and the tests skip. "stop DIR"
# ends both; "stop-all DIR" stops every display started in DIR's folders and
# removes the folders.
set -u
dir=$2

stop() {
    for name in openbox xvfb; do
        if [ -s "$1/$name.pid" ]; then
            kill "$(cat "$1/$name.pid")" 2>/dev/null
            rm -f "$1/$name.pid"
        fi
    done
    rm -f "$1/display"
}

# The waits below end as soon as what they wait for is there, or after a
# minute: a loaded machine may take many seconds to start either program, and
# one that has not started by then never will.
patience_end() {
    echo $(($(date +%s) + 60))
}

start_window_manager() {
    DISPLAY=$1 openbox --sm-disable >>"$dir/openbox.log" 2>&1 &
    echo $! >"$dir/openbox.pid"
}

# openbox announces itself on the root window once it manages windows. One
# that could not open the display, as happens on a loaded machine, is started
# again.
wait_for_window_manager() {
    end=$(patience_end)
    until found=$(DISPLAY=$1 xprop -root _NET_SUPPORTING_WM_CHECK 2>&1) && echo "$found" | grep -q 'window id'; do
        if [ "$(date +%s)" -gt "$end" ]; then
            echo "xvfb: openbox did not start on $1 (xprop: $found); the tests run without a window manager" >&2
            cat "$dir/openbox.log" >&2
            return
        fi
        kill -0 "$(cat "$dir/openbox.pid")" 2>/dev/null || start_window_manager "$1"
        sleep 0.05
    done
}

case $1 in
start)
    mkdir -p "$dir"
    stop "$dir"
    if ! command -v Xvfb >/dev/null; then
        echo "xvfb: Xvfb is not installed; the desktop tests skip"
        exit 0
    fi
    : >"$dir/number"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/number" >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    end=$(patience_end)
    until grep -q '^[0-9][0-9]*$' "$dir/number" 2>/dev/null; do
        if [ "$(date +%s)" -gt "$end" ] || ! kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
            echo "xvfb: Xvfb did not start; the desktop tests skip"
            cat "$dir/xvfb.log"
            stop "$dir"
            exit 0
        fi
        sleep 0.1
    done
    display=":$(cat "$dir/number")"
    if command -v openbox >/dev/null; then
        : >"$dir/openbox.log"
        start_window_manager "$display"
        wait_for_window_manager "$display"
    fi
    echo "$display" >"$dir/display"
    echo "xvfb: display $display"
    ;;
stop)
    stop "$dir"
    ;;
stop-all)
    for each in "$dir"/*/; do
        if [ -d "$each" ]; then
            stop "$each"
            rm -rf "$each"
        fi
    done
    ;;
esac
