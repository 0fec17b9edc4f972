-- Runs KOvRA in a headless Ardour 7 session, as a user would in the DAW, and
-- writes down what Ardour shows of its parameters. Run by ardour7-lua:
--
--   ardour7-lua kovra_session.lua lv2|vst3
--
-- with these environment variables:
--   KOVRA_ARDOUR_DIR    folder for the session (sess-<format> inside it)
--   KOVRA_ARDOUR_DUMP   file to write the parameters into, one line each:
--                       phase, label, toggled, integer, enumeration, lower,
--                       upper, default, value (tab-separated)
--   KOVRA_ARDOUR_SET    "label=value;label=value" set after insertion, in the
--                       control's own units (VST3 controls are normalised)
--   KOVRA_ARDOUR_CHANGE the same, set after the session was reopened
--   KOVRA_ARDOUR_REOPEN "1": the snapshot "after-reload" is opened once more
--                       (phase "reopened again") and saved as "reopened-again"
--
-- Steps: a new session with a MIDI track playing KOvRA (phase "inserted"),
-- the values of KOVRA_ARDOUR_SET set through Ardour ("set"), saved, closed and
-- reopened ("reopened"), KOVRA_ARDOUR_CHANGE set ("changed"), and saved as the
-- snapshot "after-reload" (and, with KOVRA_ARDOUR_REOPEN, reopened from it).

local FORMAT = arg[1] or "lv2"
local PLUGIN_TYPE = (FORMAT == "vst3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local DIR = os.getenv("KOVRA_ARDOUR_DIR") .. "/sess-" .. FORMAT
local NAME = "kovra-" .. FORMAT
local dump = assert(io.open(os.getenv("KOVRA_ARDOUR_DUMP"), "w"))

local function find_plugin_info()
  for p in ARDOUR.LuaAPI.list_plugins():iter() do
    if p.name == "KOvRA" and p.type == PLUGIN_TYPE then return p end
  end
  return nil
end

local function kovra_instrument()
  for t in Session:get_tracks():iter() do
    local inst = t:the_instrument()
    if not inst:isnil() then return inst end
  end
  return nil
end

-- Every automatable control of the plug-in, keyed by its label.
local function controls(inst)
  local insert = inst:to_insert()
  local byLabel = {}
  for p in insert:to_automatable():all_automatable_params():iter() do
    local ac = insert:to_automatable():automation_control(p, false)
    if not ac:isnil() then byLabel[ac:desc().label] = ac end
  end
  return byLabel
end

local function write_controls(phase, byLabel)
  for label, ac in pairs(byLabel) do
    local d = ac:desc()
    dump:write(string.format("%s\t%s\t%d\t%d\t%d\t%.9g\t%.9g\t%.9g\t%.9g\n", phase, label,
      d.toggled and 1 or 0, d.integer_step and 1 or 0, d.enumeration and 1 or 0,
      d.lower, d.upper, d.normal, ac:get_value()))
  end
  dump:flush()
end

local function set_values(byLabel, list)
  for label, value in string.gmatch(list or "", "([^=;]+)=([^;]+)") do
    local ac = assert(byLabel[label], "no control " .. label)
    ac:set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
  end
end

-- Lets the engine run until the transport has moved on by `blocks` blocks, so
-- that whatever was set has reached the plug-in.
local function run_blocks(blocks)
  local start = Session:transport_sample()
  local wanted = start + blocks * Session:get_block_size()
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 1200 do
    if Session:transport_sample() >= wanted then break end
    sleep(0.05)
  end
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 200 do
    if not Session:transport_rolling() then break end
    sleep(0.05)
  end
  assert(Session:transport_sample() >= wanted, "the transport did not move on")
end

AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(DIR, NAME, 48000), "cannot create the session")

local info = assert(find_plugin_info(), "Ardour does not find KOvRA as " .. FORMAT)
Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1), ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false,
  info, nil, nil, 1, "KOvRA " .. FORMAT, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local inst = assert(kovra_instrument(), "KOvRA is not the track's instrument")

-- Writes the controls as they are before and after setting `values`, then
-- saves the session (under `snapshot`; "" is the session itself) and closes it.
local function set_and_save(inst, before, values, after, snapshot)
  local byLabel = controls(inst)
  run_blocks(8)
  write_controls(before, byLabel)
  set_values(byLabel, values)
  run_blocks(8)
  write_controls(after, byLabel)
  assert(Session:save_state(snapshot, false, false, false, false, false) == 0, "cannot save " .. snapshot)
  byLabel = nil
  collectgarbage()
end

set_and_save(inst, "inserted", os.getenv("KOVRA_ARDOUR_SET"), "set", "")
inst = nil
close_session()

assert(load_session(DIR, NAME), "cannot reopen the session")
inst = assert(kovra_instrument(), "KOvRA is missing after reopening")
set_and_save(inst, "reopened", os.getenv("KOVRA_ARDOUR_CHANGE"), "changed", "after-reload")
inst = nil
collectgarbage()
close_session()

if os.getenv("KOVRA_ARDOUR_REOPEN") == "1" then
  assert(load_session(DIR, "after-reload"), "cannot reopen the snapshot after-reload")
  inst = assert(kovra_instrument(), "KOvRA is missing after reopening the snapshot")
  set_and_save(inst, "reopened again", "", "reopened again", "reopened-again")
  inst = nil
  collectgarbage()
  close_session()
end

dump:close()
print("done")
