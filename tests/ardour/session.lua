-- One step of a scenario in a headless Ardour session (luasession with the
-- dummy audio backend). Ardour 7 crashes when one luasession run exports more
-- than once (with no plug-in at all), so every export is a run of its own on
-- the saved session.
--   SORVEX_STEP=record: create the session, record three seconds of the
--     backend's test signal into one track per line of SORVEX_SETTINGS, put
--     Sorvex on every track with that line's values, save.
--   SORVEX_STEP=export: load the session and export track SORVEX_TRACK alone
--     (the others muted; their plug-ins still run), with the plug-ins active
--     (SORVEX_KIND=processed) or deactivated (SORVEX_KIND=input), into
--     SORVEX_OUT as export.wav.
-- SORVEX_THREADS sets the DSP threads; in SORVEX_SCENARIO "sidechain" the
-- second track's own audio is 12 dB down, so that it differs from its key.
local common = dofile(debug.getinfo(1, "S").source:match("^@(.*/)") .. "common.lua")
local step = assert(os.getenv("SORVEX_STEP"), "SORVEX_STEP is needed")
local sessionDir = assert(os.getenv("SORVEX_SESSION"), "SORVEX_SESSION is needed")

-- One line of normalized values per track, by parameter index (Threshold,
-- Ratio, Output, Attack, Release, Trigger): "v,v,v,v,v,v;v,v,v,v,v,v".
local chosen = common.settings()

ARDOUR.config():set_processor_usage(tonumber(os.getenv("SORVEX_THREADS") or "1"))
common.startEngine(44100)

-- Every track really holds the plug-in, with its settings: a plug-in Ardour
-- cannot find would be replaced silently by a pass-through stub.
local function checkPlugins(tracks)
  for i, t in ipairs(tracks) do
    local found = t:nth_plugin(0)
    assert(not found:isnil() and found:display_name() == "sorvex", "track " .. i .. " does not hold the plug-in")
    for index, expected in ipairs(chosen[i]) do
      local value = ARDOUR.LuaAPI.get_processor_param(found, index - 1, true)
      assert(math.abs(value - expected) < 1e-6, "track " .. i .. " parameter " .. (index - 1) .. " is " .. value)
    end
  end
end

if step == "record" then
  local s, tracks = common.recordTracks(sessionDir, 44100, #chosen)
  if os.getenv("SORVEX_SCENARIO") == "sidechain" then
    tracks[2]:trim():gain_control():set_value(0.25, PBD.GroupControlDisposition.NoGroup)
  end
  for i, t in ipairs(tracks) do
    local plugin = ARDOUR.LuaAPI.new_plugin(s, "sorvex", ARDOUR.PluginType.LXVST, "")
    assert(not plugin:isnil(), "Ardour did not find the sorvex plug-in")
    assert(t:add_processor_by_index(plugin, 0, nil, true) == 0, "the plug-in could not be added")
    for index, value in ipairs(chosen[i]) do ARDOUR.LuaAPI.set_processor_param(plugin, index - 1, value) end
  end
  checkPlugins(tracks)
  s:save_state("", false, false, false, false, false)
  close_session()
  print("step record done")
  return
end

local s, tracks = common.loadTracks(sessionDir, #chosen)
checkPlugins(tracks)

local alone = tonumber(os.getenv("SORVEX_TRACK"))
local active = os.getenv("SORVEX_KIND") == "processed"
for i, t in ipairs(tracks) do
  t:mute_control():set_value(i == alone and 0 or 1, PBD.GroupControlDisposition.NoGroup)
  local plugin = t:nth_plugin(0)
  if active then plugin:activate() else plugin:deactivate() end
end
common.exportAndExit(s, common.recordedRange(tracks))
