#!/usr/bin/env bash
# Debian's Ardour, an independent VST3 host, saves a session with the instrument on a MIDI
# track. The instrument's state in the session file is then replaced by one
# holding a kit of generated samples (Ardour 7.3 hangs in luasession when a VST3 preset is loaded
# from Lua, so the kit cannot go in through a preset). A second Ardour process opens the session,
# plays the kit's samples, changes a parameter and saves the session itself; a third reopens that and must find the
# same kit with its samples loaded and the parameter again. One process per step because a
# second close_session() in one luasession process hangs. Our own test host makes the kit's
# state and compares it with what Ardour saved last.
set -euo pipefail
bundle=$(realpath "$1")
testhost=$(realpath "$2")
lua=/usr/lib/ardour7/luasession
scanner=/usr/lib/ardour7/ardour-vst3-scanner
{ [ -x "$lua" ] && [ -x "$scanner" ]; } || { echo "Ardour is not installed: skipped"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM
export HOME=$tmp XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
# What Debian's ardour7-lua wrapper sets.
export LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH=/usr/lib/ardour7 VAMP_PATH=/usr/lib/ardour7/vamp
export MORV_SESSION_DIR=$tmp/session MORV_EXPECT=$tmp/expect

mkdir -p "$HOME/.vst3"
cp -r "$bundle" "$HOME/.vst3/"
# Ardour reads only its scan cache, and trusts it only when the plug-in is older than it.
find "$HOME/.vst3/Morvelintaque.vst3" -exec touch -d '1 hour ago' {} +
timeout -k 5 120 "$scanner" "$HOME/.vst3/Morvelintaque.vst3" >"$tmp/scan.log" 2>&1 \
    || { cat "$tmp/scan.log"; echo "FAIL: Ardour's scanner failed"; exit 1; }
grep -q "Found Plugin: Morvelintaque" "$tmp/scan.log" \
    || { cat "$tmp/scan.log"; echo "FAIL: Ardour's scanner did not find the instrument"; exit 1; }

# The kit's state as the instrument writes it (the test host's name checks expect German).
LC_ALL=de_DE.UTF-8 "$testhost" "$bundle" --make-kit "$tmp/kit" >"$tmp/kit.log" 2>&1 \
    || { cat "$tmp/kit.log"; echo "FAIL: the kit's state could not be made"; exit 1; }
# Where Ardour saves the user presets through which the last step hands out the state.
export MORV_PRESETS="$HOME/.vst3/presets/Ostrel Soft/Morvelintaque"

# Shared by all steps: every step reports through "morv:" lines, the last one says ok or FAIL.
cat >"$tmp/common.lua" <<'EOF'
function say (...) print ("morv:", ...) end

function find_instrument (track)
    local i = 0
    while true do
        local proc = track:nth_plugin (i)
        if proc:isnil () then return nil end
        local info = proc:to_insert ():plugin (0):get_info ()
        if info.name == "Morvelintaque" and info.type == ARDOUR.PluginType.VST3 then return proc end
        i = i + 1
    end
end

-- The saved session's "Drums" track and the Morvelintaque on it; `what` names the session
-- in the failure texts.
function saved_drums (what)
    local track = Session:route_by_name ("Drums")
    assert (not track:isnil (), "the MIDI track is gone")
    local proc = find_instrument (track)
    assert (proc ~= nil, "the " .. what .. "MIDI track holds no Morvelintaque")
    return track, proc
end

function param_label (proc, n) return proc:to_insert ():plugin (0):parameter_label (n) end

function param_value (proc, n)
    local v, refs = ARDOUR.LuaAPI.get_processor_param (proc, n, false)
    return refs[3] and v or nil
end

-- Plays a key on the instrument until its audio output shows a level: the kit's samples are
-- loaded in the background after a state or preset was set.
function note_sounds (track, proc, key)
    local meter = track:peak_meter ()
    local parser = ARDOUR.RawMidiParser ()
    local function send (bytes)
        for _, b in ipairs (bytes) do
            if parser:process_byte (b) then
                proc:to_insert ():write_immediate_event (Evoral.EventType.MIDI_EVENT, parser:buffer_size (), parser:midi_buffer ())
            end
        end
    end
    for _ = 1, 100 do
        send ({ 0x90, key, 120 })
        for _ = 1, 5 do
            ARDOUR.LuaAPI.usleep (20000)
            -- Meter channel 0 is the MIDI port; 1 and 2 the instrument's stereo output (dB).
            if meter:meter_level (1, ARDOUR.MeterType.MeterPeak) > -60 then send ({ 0x80, key, 0 }); return true end
        end
        send ({ 0x80, key, 0 })
    end
    return false
end

-- A parameter the host can set: prefer a volume, skip bypass; records what was set.
function change_a_parameter (proc)
    local plug = proc:to_insert ():plugin (0)
    local candidates = {}
    for n = 0, plug:parameter_count () - 1 do
        local label = plug:parameter_label (n)
        if plug:parameter_is_input (n) and plug:parameter_is_control (n) and label ~= "Bypass" then
            if label:lower ():find ("volume") then table.insert (candidates, 1, n)
            else table.insert (candidates, n) end
        end
    end
    say ("instrument parameters seen by Ardour: " .. #candidates)
    for _, n in ipairs (candidates) do
        local _, refs = plug:get_parameter_descriptor (n, ARDOUR.ParameterDescriptor ())
        local pd = refs[2]
        local before = param_value (proc, n)
        local target
        if pd.toggled then target = (before > 0.5) and pd.lower or pd.upper
        else
            local f = (before - pd.lower) > 0.5 * (pd.upper - pd.lower) and 0.25 or 0.75
            target = pd.lower + f * (pd.upper - pd.lower)
        end
        ARDOUR.LuaAPI.set_processor_param (proc, n, target)
        ARDOUR.LuaAPI.usleep (200000)
        local after = param_value (proc, n)
        if after ~= nil and math.abs (after - before) > 1e-4 then
            say (string.format ("set parameter %d \"%s\" from %.6f to %.6f", n, plug:parameter_label (n), before, after))
            return string.format ("%d\t%s\t%.9g\n", n, plug:parameter_label (n), after)
        end
    end
    say ("no settable parameter: parameter part skipped")
    return "none\n"
end

-- Runs body inside an open session and always closes it, so the process can end.
function with_session (open, body)
    AudioEngine:set_backend ("None (Dummy)", "", "")
    local session = open ()
    if session == nil then say ("FAIL no session"); return end
    local ok, err = pcall (body)
    if ok and err == nil then say ("ok") else say ("FAIL " .. tostring (err)) end
    close_session ()
end
EOF

cat >"$tmp/create.lua" <<'EOF'
dofile (os.getenv ("TMPDIR_LUA") .. "/common.lua")

with_session (function () return create_session (os.getenv ("MORV_SESSION_DIR"), "morv", 48000) end,
function ()
    local info = ARDOUR.LuaAPI.new_plugin_info ("Morvelintaque", ARDOUR.PluginType.VST3)
    assert (not info:isnil (), "Ardour does not list Morvelintaque as a VST3 plug-in")
    local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                           ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info,
                                           nil, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true, false)
    assert (tracks:size () == 1, "no MIDI track was created")
    local proc = find_instrument (tracks:front ())
    assert (proc ~= nil, "the MIDI track holds no Morvelintaque")
    say ("added " .. proc:display_name () .. " on MIDI track " .. tracks:front ():name ())
    assert (Session:save_state ("", false, false, false, false, false) == 0, "saving failed")
    say ("session saved")
end)
EOF

cat >"$tmp/kit.lua" <<'EOF'
dofile (os.getenv ("TMPDIR_LUA") .. "/common.lua")

with_session (function () return load_session (os.getenv ("MORV_SESSION_DIR"), "morv") end,
function ()
    local track, proc = saved_drums ("")
    assert (note_sounds (track, proc, 36) and note_sounds (track, proc, 38), "the kit's samples do not play")
    say ("the kit from the session file plays its samples")
    local expect = change_a_parameter (proc)
    local f = assert (io.open (os.getenv ("MORV_EXPECT"), "w"))
    f:write (expect)
    f:close ()
    assert (Session:save_state ("", false, false, false, false, false) == 0, "saving failed")
    say ("session saved again")
end)
EOF

cat >"$tmp/reopen.lua" <<'EOF'
dofile (os.getenv ("TMPDIR_LUA") .. "/common.lua")

with_session (function () return load_session (os.getenv ("MORV_SESSION_DIR"), "morv") end,
function ()
    local track, proc = saved_drums ("reopened ")
    assert (proc:active (), "the reopened instrument is not active")
    say ("found " .. proc:display_name () .. " on MIDI track " .. track:name ())
    assert (note_sounds (track, proc, 36) and note_sounds (track, proc, 38), "the reopened kit's samples do not play")
    say ("the reopened kit's samples play")
    -- The state Ardour gets, twice, for the test host to compare with the kit that went in.
    local plug = proc:to_insert ():plugin (0)
    assert (plug:save_preset ("Reopened A").valid and plug:save_preset ("Reopened B").valid, "saving presets failed")
    local f = assert (io.open (os.getenv ("MORV_EXPECT"), "r"))
    local line = f:read ("*l")
    f:close ()
    if line == "none" then return end
    local n, label, value = line:match ("^(%d+)\t(.*)\t(.*)$")
    n, value = tonumber (n), tonumber (value)
    assert (param_label (proc, n) == label, "parameter " .. n .. " is now \"" .. param_label (proc, n) .. "\"")
    local now = param_value (proc, n)
    say (string.format ("parameter %d \"%s\" is %.6f (saved %.6f)", n, label, now, value))
    assert (math.abs (now - value) < 1e-4, "the parameter value did not survive")
end)
EOF

export TMPDIR_LUA=$tmp
run_step() {
    local name=$1
    set +e
    timeout -k 10 120 "$lua" "$tmp/$name.lua" >"$tmp/$name.log" 2>&1
    local rc=$?
    set -e
    grep "^morv:" "$tmp/$name.log" || true
    if [ $rc -ne 0 ] || [ "$(grep '^morv:' "$tmp/$name.log" | tail -1)" != "morv: ok" ]; then
        echo "--- Ardour's output ($name, exit code $rc):"; cat "$tmp/$name.log"
        echo "FAIL: step $name"
        exit 1
    fi
}
run_step create
[ -f "$MORV_SESSION_DIR/morv.ardour" ] || { echo "FAIL: no session file was written"; exit 1; }
"$testhost" --inject-kit "$tmp/kit" "$MORV_SESSION_DIR/morv.ardour" || { echo "FAIL: the kit could not be put into the session"; exit 1; }
run_step kit
run_step reopen
"$testhost" --compare-presets "$tmp/kit" "$MORV_PRESETS/Reopened A.vstpreset" "$MORV_PRESETS/Reopened B.vstpreset" \
    || { echo "FAIL: the reopened session's state differs"; exit 1; }
echo "Ardour session ok"
