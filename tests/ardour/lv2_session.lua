-- One step of an LV2 or VST3 scenario in a headless Ardour session
-- (luasession with the dummy audio backend), as session.lua does for the VST
-- edition: every export is a run of its own on the saved session. The
-- plug-in is the LV2 edition, or with SORVEX_FORMAT=VST3 the VST3 edition by
-- the uid in SORVEX_PLUGIN_ID; both list the same controls first.
--   SORVEX_STEP=record: create the session at SORVEX_RATE, record three
--     seconds of the backend's test signal into one track per line of
--     SORVEX_SETTINGS, put Sorvex (found by its LV2 URI) on every track with
--     that line's control values, save.
--   SORVEX_STEP=export: load the session and export track SORVEX_TRACK alone,
--     processed (SORVEX_KIND=processed) or as its input (SORVEX_KIND=input),
--     into SORVEX_OUT as export.wav.
-- Scenarios (SORVEX_SCENARIO):
--   "automation": Threshold steps from 0 to -30 dB at 1.0 s and back at 1.5 s,
--     and Output ramps from 0 to -12 dB between 2.0 s and 2.5 s (times from the
--     start of the recording, where the export starts).
--   "sidechain-lv2", "sidechain-vst3": a pre-fader send of track 1 feeds the sidechain input of
--     track 2's plug-in (whose Key control selects it); track 2's own audio is
--     12 dB down. Track 1 reaches the master bus only for its own export.
local common = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "common.lua")
local step = assert(os.getenv("SORVEX_STEP"), "SORVEX_STEP is needed")
local sessionDir = assert(os.getenv("SORVEX_SESSION"), "SORVEX_SESSION is needed")
local scenario = os.getenv("SORVEX_SCENARIO") or ""
local rate = tonumber(os.getenv("SORVEX_RATE") or "44100")
local format = os.getenv("SORVEX_FORMAT") or "LV2"
local uri = os.getenv("SORVEX_PLUGIN_ID") or "urn:sorvex:dynamics"

-- Control values per track, in the order of the plug-in's input controls
-- (Threshold dB, Ratio, Output dB, Attack ms, Release ms, Trigger, Key).
local chosen = common.settings()
common.startEngine(rate)

local function checkPlugins(tracks)
  for i, t in ipairs(tracks) do
    local found = t:nth_plugin(0)
    assert(not found:isnil() and found:display_name() == "Sorvex", "track " .. i .. " does not hold the " .. format .. " plug-in")
    for index, expected in ipairs(chosen[i]) do
      local value = ARDOUR.LuaAPI.get_processor_param(found, index - 1, true)
      assert(math.abs(value - expected) < 1e-4, "track " .. i .. " control " .. (index - 1) .. " is " .. value)
    end
  end
end

local function automate(s, plugin, control, points)
  local al, cl = ARDOUR.LuaAPI.plugin_automation(plugin, control)
  assert(not al:isnil(), "no automation for control " .. control)
  for _, point in ipairs(points) do
    -- In the control's own unit, as Ardour shows it (for VST3 too: Ardour
    -- converts to the normalized value itself).
    cl:add(Temporal.timepos_t(point[1]), point[2], false, true)
  end
  local port = plugin:to_plugininsert():plugin(0):nth_parameter(control, true)
  local ac = plugin:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
  assert(not ac:isnil(), "no automation control for control " .. control)
  ac:set_automation_state(ARDOUR.AutoState.Play)
end

if step == "record" then
  local s, tracks = common.recordTracks(sessionDir, rate, #chosen)
  if scenario:match("^sidechain") then
    tracks[2]:trim():gain_control():set_value(0.25, PBD.GroupControlDisposition.NoGroup)
  end
  local plugins = {}
  for i, t in ipairs(tracks) do
    local plugin = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType[format], "")
    assert(not plugin:isnil(), "Ardour did not find " .. uri)
    assert(t:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in could not be added")
    for index, value in ipairs(chosen[i]) do ARDOUR.LuaAPI.set_processor_param(plugin, index - 1, value) end
    plugins[i] = plugin
  end
  checkPlugins(tracks)
  if format == "VST3" then
    -- The factory presets, as Ardour finds them for the plug-in; one loaded,
    -- then the track's own values set again.
    local plugin = plugins[1]:to_plugininsert():plugin(0)
    for _, name in ipairs({"Gentle vocal leveling", "Drum bus", "Limiter", "Noise gate"}) do
      assert(plugin:preset_by_label(name), "Ardour does not list the preset " .. name)
    end
    assert(plugin:load_preset(plugin:preset_by_label("Limiter")), "the preset Limiter did not load")
    -- Ardour 7 sets the program but keeps its own controls' values (here
    -- Threshold stays where it was set); said, not judged.
    print("after the preset Limiter, Ardour shows Threshold " .. ARDOUR.LuaAPI.get_processor_param(plugins[1], 0, true))
    for index, value in ipairs(chosen[1]) do ARDOUR.LuaAPI.set_processor_param(plugins[1], index - 1, value) end
    checkPlugins(tracks)
    print("presets listed and loaded")
  end

  local start = common.recordedRange(tracks)
  if scenario:match("automation$") then
    local function at(seconds) return start + math.floor(seconds * rate) end
    automate(s, plugins[1], 0, {{at(0), 0}, {at(1.0) - 64, 0}, {at(1.0), -30}, {at(1.5) - 64, -30}, {at(1.5), 0}})
    automate(s, plugins[1], 2, {{at(0), 0}, {at(2.0), 0}, {at(2.5), -12}, {at(3.0), -12}})
  end
  if scenario:match("^sidechain") then
    local send = ARDOUR.LuaAPI.new_send(s, tracks[1], tracks[1]:amp())
    assert(not send:isnil(), "no send")
    local io = send:to_send():output()
    tracks[2]:add_sidechain(plugins[2])
    local sidechain = plugins[2]:to_plugininsert():sidechain_input()
    assert(not sidechain:isnil(), "the plug-in has no sidechain input")
    io:nth(0):connect(sidechain:nth(0):name())
    io:nth(1):connect(sidechain:nth(1):name())
  end
  s:save_state("", false, false, false, false, false)
  close_session()
  print("step record done " .. start)
  return
end

local s, tracks = common.loadTracks(sessionDir, #chosen)
assert(s:nominal_sample_rate() == rate, "the session runs at " .. s:nominal_sample_rate())
checkPlugins(tracks)

local alone = tonumber(os.getenv("SORVEX_TRACK"))
local active = os.getenv("SORVEX_KIND") == "processed"
for i, t in ipairs(tracks) do
  if scenario:match("^sidechain") and i ~= alone then
    -- Silent on the master bus, still feeding its send.
    t:output():disconnect_all(nil)
  else
    t:mute_control():set_value(i == alone and 0 or 1, PBD.GroupControlDisposition.NoGroup)
  end
  local plugin = t:nth_plugin(0)
  if active then plugin:activate() else plugin:deactivate() end
end
common.exportAndExit(s, common.recordedRange(tracks))
