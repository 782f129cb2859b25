-- Builds the session that render.py exports: one audio track holding a
-- region at position 0 and one plugin, with everything else in the track's
-- and the master bus's path at unity, so that the master bus outputs carry
-- the plugin's outputs unchanged.
--
--   ardour7-lua session.lua DIR NAME TYPE PLUGIN INPUTS OUTPUTS FRAMES [as-laid-out]
--               [LABEL=VALUE ...]
--
-- DIR/NAME is a session that ardour7-new_session made with OUTPUTS master
-- channels at the test's rate. TYPE is LV2 or VST3, PLUGIN the LV2 URI or the
-- VST3 name. Each LABEL=VALUE sets the input parameter of that name (the
-- plugin's own name for it, as Ardour shows it) to VALUE in the plugin's
-- units. With as-laid-out the track keeps the outputs and the panner that
-- Ardour gives it with the plugin (no strict I/O): it must have OUTPUTS
-- outputs, each feeding its master input. Prints one "source N NAME" line
-- per channel of the region: the file of the session that render.py fills
-- with the input signal's channel N.
-- Any failure prints a line that starts with "error: ".
io.stdout:setvbuf("no")

local dir, name, kind, uri = arg[1], arg[2], arg[3], arg[4]
local inputs, outputs, frames = tonumber(arg[5]), tonumber(arg[6]), tonumber(arg[7])
local first_setting = 8
local as_laid_out = arg[8] == "as-laid-out"
if as_laid_out then first_setting = 9 end

local function fail(message)
  print("error: " .. message)
  os.exit(1)
end

AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then fail("cannot load the session " .. dir) end

-- The engine runs on Ardour's Dummy backend ("None (Dummy)"): no sound
-- device, no JACK. ardour7-export runs the same backend, freewheeling.
local master = s:master_out()
if master:n_outputs():n_audio() ~= outputs then
  fail("the master bus has " .. master:n_outputs():n_audio() .. " channels, not " .. outputs)
end

-- One track with as many inputs and outputs as the plugin has audio ports.
-- Its inputs are connected to nothing (the region alone feeds it), its
-- outputs go to the master bus's inputs one to one, connected below: Ardour
-- would connect them itself (output N to master input N), but in a thread of
-- its own, which on a loaded machine may not have done it yet when the
-- checks below look.
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
local tracks = s:new_audio_track(inputs, outputs, nil, 1, "Plugin",
                                 ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                                 false, false)
if tracks:size() ~= 1 then fail("cannot add the track") end
local track = tracks:front()

-- Without strict I/O the track carries every output of the plugin to its
-- main outs (with it, Ardour would cut the plugin's outputs to the track's
-- inputs): a plugin's extra output, such as the VST3 limiter's "Max Out"
-- bus, reaches a master channel of its own, and a track that a plugin
-- makes wider than its inputs shows in as-laid-out.
track:set_strict_io(false)

-- The region: Ardour's own bounce of the still empty track, the length of
-- the input signal. It makes one mono source file per channel in the
-- session's native format (32-bit float WAV), which render.py then fills
-- with the input signal's channels: what importing the file with "copy to
-- session" makes, without the editor that Ardour's import needs.
local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), track:main_outs(),
                                  false, "input", false)
if region:isnil() then fail("cannot bounce the track") end
local playlist = track:playlist()
-- Adding a region within an "insert file" operation is what lets the session
-- range follow the region, as it does for an import: ardour7-export exports
-- the session range, here exactly the region.
s:begin_reversible_command("insert file")
playlist:add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
s:commit_reversible_command(nil)
for r in playlist:region_list():iter() do
  -- A region fades in and out over 64 samples by default.
  local audio = r:to_audioregion()
  audio:set_fade_in_active(false)
  audio:set_fade_out_active(false)
  if r:position():samples() ~= 0 or r:length():samples() ~= frames then
    fail("the region lies at " .. r:position():samples() .. ", " .. r:length():samples() .. " samples")
  end
  -- The master sources are the bounce's files, in channel order.
  local c = 0
  for source in audio:master_source_names():iter() do
    c = c + 1
    print("source " .. c .. " " .. source)
  end
  if c ~= inputs then fail("the region has " .. c .. " channels") end
end
local range = s:locations():session_range_location()
if not range or range:start():samples() ~= 0 or range:_end():samples() ~= frames then
  fail("the session range is not the region")
end

local kinds = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
if not kinds[kind] then fail("unknown plugin type " .. kind) end
local proc = ARDOUR.LuaAPI.new_plugin(s, uri, kinds[kind], "")
if proc:isnil() then fail("Ardour has no " .. kind .. " plugin " .. uri) end
-- First in the track's processors: after the disk reader, polarity and trim,
-- before the fader.
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("cannot add the plugin") end
-- Ardour gives the track at least as many outputs as it has inputs, and
-- would connect them all to the master bus: two outputs into one master
-- input add up. The outputs past the plugin's are removed, unless the track
-- is checked as Ardour lays it out.
local out = track:output()
while not as_laid_out and out:n_ports():n_audio() > outputs do
  if out:remove_port(out:audio(out:n_ports():n_audio() - 1), nil) ~= 0 then
    fail("cannot remove an output of the track")
  end
end
if out:n_ports():n_audio() ~= outputs then
  fail("the track has " .. out:n_ports():n_audio() .. " outputs, not " .. outputs)
end
for i = 0, outputs - 1 do
  if out:connect(out:audio(i), master:input():audio(i):name(), nil) ~= 0 then
    fail("cannot connect track output " .. (i + 1) .. " to master input " .. (i + 1))
  end
end
-- Track output N feeds master input N and nothing else.
for i = 0, outputs - 1 do
  for j = 0, outputs - 1 do
    if out:audio(i):connected_to(master:input():audio(j):name()) ~= (i == j) then
      fail("track output " .. (i + 1) .. (i == j and " does not feed" or " feeds")
           .. " master input " .. (j + 1))
    end
  end
end
local insert = proc:to_insert()
local plugin = insert:plugin(0)
print("plugin " .. plugin:name() .. ", " .. insert:get_count() .. " instance(s)")
if insert:get_count() ~= 1 then fail("Ardour replicates the plugin") end

-- Parameters. ARDOUR.LuaAPI.set_processor_param (proc, WHICH, VALUE) takes
-- WHICH as an index into the plugin's parameters as Ardour counts them, not
-- as a port index: Plugin:nth_parameter (WHICH) gives the parameter's own
-- number. For an LV2 plugin WHICH counts the control ports, inputs and
-- outputs alike, in port order (the audio ports are skipped) and
-- nth_parameter gives the LV2 port index; for a VST3 plugin it counts the
-- controller's parameters in their order. set_processor_param refuses
-- outputs and values outside the parameter's range and takes the value in
-- the plugin's units (for VST3, Ardour converts it to the normalized value).
-- The index is looked up by the parameter's name.
local function parameter_index(label)
  for j = 0, plugin:parameter_count() - 1 do
    local id, ok = plugin:nth_parameter(j, true)
    if ok[2] and plugin:parameter_is_input(id) and plugin:parameter_label(id) == label then
      return j
    end
  end
  return nil
end
for i = first_setting, #arg do
  local label, value = arg[i]:match("^(.-)=(.*)$")
  local j = label and parameter_index(label)
  if not j then fail("the plugin has no input parameter '" .. tostring(label) .. "'") end
  if not ARDOUR.LuaAPI.set_processor_param(proc, j, tonumber(value)) then
    fail("cannot set '" .. label .. "' to " .. value)
  end
  print(string.format("parameter %d '%s' = %.9g", j, label, ARDOUR.LuaAPI.get_processor_param(proc, j)))
end

-- Unity after the plugin. The fader and trim are at 0 dB (their default),
-- and both panners are bypassed: a bypassed panner copies channel N to
-- output port N, where a panner weighs the channels (a stereo panner at full
-- width passes L and R unchanged, but a mono one sends each side -3 dB).
track:gain_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
track:trim_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
master:gain_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
if not as_laid_out and not track:panner_shell():isnil() then
  track:panner_shell():set_bypassed(true)
end
if not master:panner_shell():isnil() then master:panner_shell():set_bypassed(true) end

for i = 0, 20 do
  local p = track:nth_processor(i)
  if p:isnil() then break end
  print("track processor " .. i .. ": " .. p:display_name() .. (p:active() and "" or " (inactive)"))
end
for i = 0, 20 do
  local p = master:nth_processor(i)
  if p:isnil() then break end
  print("master processor " .. i .. ": " .. p:display_name() .. (p:active() and "" or " (inactive)"))
end

-- A VST3 plugin hears of parameter changes in its next process call, and its
-- state (what the session file keeps, and what the export restores) holds
-- the values it has heard of: the engine runs a few cycles before the save.
if not ARDOUR.LuaAPI.wait_for_process_callback(4, 60000) then
  fail("the engine does not run")
end
-- The plugin's output parameters, as the engine's last cycles left them.
for j = 0, plugin:parameter_count() - 1 do
  local id, ok = plugin:nth_parameter(j, true)
  if ok[2] and plugin:parameter_is_output(id) then
    print(string.format("output parameter %d '%s' = %.17g", j, plugin:parameter_label(id),
                        ARDOUR.LuaAPI.get_processor_param(proc, j)))
  end
end
s:save_state("", false, false, false, false, false)
close_session()
