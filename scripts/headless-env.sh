# Sourced by scripts that run the standalone program without a screen or sound card: a private
# X server, a private JACK server on its dummy driver (real, paced audio callbacks) and the
# standalone settings that point the program at JACK.
# Call headless_init <work folder> first and put headless_cleanup in an EXIT trap.

headless_pids=()
declare -A headless_signals=()
headless_work=

headless_init() {
    headless_work=$1
    mkdir -p "$headless_work"
}

# Starts Xvfb on a free display (screen HEADLESS_SCREEN, default 1280x1024x24) and exports DISPLAY. Never :0: JUCE programs started without
# DISPLAY fall back to :0 and would die with this server. A display taken meanwhile by another
# server makes Xvfb exit, and the next number is tried.
headless_start_x() {
    local displayfile=$headless_work/display n pid i
    for n in $(shuf -i 20-499 -n 40); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        : >"$displayfile"
        # Own session: Ctrl-C in the terminal reaches the program, which quits cleanly, and
        # not the servers under it.
        setsid Xvfb ":$n" -displayfd 3 -screen 0 "${HEADLESS_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$displayfile" \
            >"$headless_work/xvfb.log" 2>&1 &
        pid=$!
        headless_pids+=("$pid")
        for i in $(seq 100); do
            # Xvfb writes the number once it accepts connections.
            if grep -q '^[0-9]' "$displayfile"; then
                export DISPLAY=:$n
                return 0
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        headless_stop "$pid" TERM 5 || true
        wait "$pid" 2>/dev/null || true
        unset 'headless_pids[-1]'
    done
    echo "Xvfb did not start:"; cat "$headless_work/xvfb.log"
    return 1
}

# Starts jackd with the dummy driver under a unique server name and exports JACK_DEFAULT_SERVER
# so that JACK clients started from here use it.
headless_start_jack() {
    export JACK_DEFAULT_SERVER=morv-$$-$RANDOM
    # No device reservation over D-Bus, and no client may start a server of its own.
    export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
    setsid jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 \
        >"$headless_work/jackd.log" 2>&1 &
    headless_pids+=($!)
    if ! timeout 15 jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 10 >/dev/null 2>&1; then
        echo "jackd did not start:"; cat "$headless_work/jackd.log"
        return 1
    fi
}

# The standalone wrapper keeps its settings in ~/.config/<name>.settings; its "audioSetup" value
# is the audio device manager's DEVICESETUP element. "system" is the dummy driver's client.
headless_write_jack_settings() {
    local file=$1/.config/Morvelintaque.settings
    mkdir -p "$(dirname "$file")"
    cat >"$file" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="1"/>
</PROPERTIES>
EOF
}

# Tracks a process started by the caller so that cleanup ends it first, with the signal given
# (JUCE programs quit cleanly on SIGINT; the standalone wrapper then keeps its audio and window
# settings, but not the plug-in's state).
headless_track() {
    headless_pids+=("$1")
    headless_signals[$1]=${2:-TERM}
}

# Ends a process: the signal given first (JUCE programs quit cleanly on SIGINT), SIGKILL after
# the grace time. Returns 0 when it ended in time, 1 when it had to be killed.
headless_stop() {
    local pid=$1 sig=${2:-TERM} grace=${3:-10} i
    kill -0 "$pid" 2>/dev/null || return 0
    kill -s "$sig" "$pid" 2>/dev/null || true
    for i in $(seq $((grace * 10))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -s KILL "$pid" 2>/dev/null || true
    return 1
}

# Ends everything started here, newest first (program, then jackd, then Xvfb).
headless_cleanup() {
    local i
    for ((i = ${#headless_pids[@]} - 1; i >= 0; i--)); do
        headless_stop "${headless_pids[i]}" "${headless_signals[${headless_pids[i]}]:-TERM}" 10 || true
        wait "${headless_pids[i]}" 2>/dev/null || true
    done
    headless_pids=()
}
