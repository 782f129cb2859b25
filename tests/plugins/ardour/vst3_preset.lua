-- Loads a preset into the VST3 plugin of the session that session.lua made,
-- as picking it from the plugin's preset menu does, and saves the session:
--
--   ardour7-lua vst3_preset.lua DIR NAME LABEL
--
-- LABEL is the preset's name as Ardour lists it: a factory preset (the
-- plugin's program list, "VST3-P:..." in Ardour) or a .vstpreset file in the
-- plugin's preset folder ("VST3-S:..."). Prints "preset URI", then each
-- input parameter as "parameter 'LABEL' = VALUE" once the engine has run a
-- few cycles. Any failure prints a line that starts with "error: ". A plugin
-- that blocks the call that loads the preset (as the framework's VST3 code
-- did: Ardour 7 waits there on a lock it holds) keeps this script from ending.
io.stdout:setvbuf("no")

local dir, name, label = arg[1], arg[2], arg[3]

local function fail(message)
  print("error: " .. message)
  os.exit(1)
end

AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then fail("cannot load the session " .. dir) end

local track = s:route_by_name("Plugin")
if track:isnil() then fail("the session has no track 'Plugin'") end
local proc = track:nth_plugin(0)
if proc:isnil() then fail("the track has no plugin") end
local plugin = proc:to_insert():plugin(0)

local preset = plugin:preset_by_label(label)
if not preset then fail("Ardour lists no preset '" .. label .. "' of " .. plugin:name()) end
print("preset " .. preset.uri)
if not plugin:load_preset(preset) then fail("cannot load the preset '" .. label .. "'") end
print("loaded")

-- The plugin hears of what Ardour passes on in its next process calls.
if not ARDOUR.LuaAPI.wait_for_process_callback(4, 60000) then
  fail("the engine does not run")
end
for j = 0, plugin:parameter_count() - 1 do
  local id, ok = plugin:nth_parameter(j, true)
  if ok[2] and plugin:parameter_is_input(id) then
    print(string.format("parameter '%s' = %.9g", plugin:parameter_label(id),
                        ARDOUR.LuaAPI.get_processor_param(proc, j)))
  end
end
s:save_state("", false, false, false, false, false)
close_session()
