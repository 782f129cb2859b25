-- Exports the session that session.lua built, as render.py checks it: the
-- session range through the master bus into a 32-bit float WAV file at the
-- session's rate (check.format, by way of check.preset).
--
--   ardour7-lua export.lua DIR NAME FOLDER PRESET
--
-- DIR/NAME is the session, FOLDER an empty folder the file is written to,
-- PRESET the id of check.preset, which render.py put in the private HOME's
-- ~/.config/ardour7/export. Any failure prints a line that starts with
-- "error: ".
--
-- The export starts once the engine has run some cycles on the loaded
-- session. Loading it queues work for Ardour's disk thread (the butler's
-- first buffer sizing), which the engine hands on in its first cycles.
-- ardour7-export starts its export at once, while that work may still be
-- on its way: Ardour 7.3 then either locks up (its export start holds the
-- engine's lock while it waits for the butler, whose work needs that lock)
-- or relocates the track's disk reader during the export, which then comes
-- out shifted by some samples. After these cycles the work is queued before
-- the export stops the transport, so the export start waits for it.
io.stdout:setvbuf("no")

local dir, name, folder, preset = arg[1], arg[2], arg[3], arg[4]

local function fail(message)
  print("error: " .. message)
  os.exit(1)
end

AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
if not s then fail("cannot load the session " .. dir) end

if not ARDOUR.LuaAPI.wait_for_process_callback(8, 60000) then
  fail("the engine does not run")
end

local range = s:locations():session_range_location()
if not range then fail("the session has no range") end
local e = s:simple_export()
if not e:set_preset(preset) then fail("Ardour has no export preset " .. preset) end
e:set_folder(folder)
e:set_range(range:start():samples(), range:_end():samples())
if not e:check_outputs() then fail("the master bus has no outputs to export") end
if not e:run_export() then fail("the export failed") end
print("exported " .. range:start():samples() .. " to " .. range:_end():samples())
close_session()
