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
local step = assert(os.getenv("SORVEX_STEP"), "SORVEX_STEP is needed")
local sessionDir = assert(os.getenv("SORVEX_SESSION"), "SORVEX_SESSION is needed")

-- One line of normalized values per track, by parameter index (Threshold,
-- Ratio, Output, Attack, Release, Trigger): "v,v,v,v,v,v;v,v,v,v,v,v".
local chosen = {}
for line in string.gmatch(assert(os.getenv("SORVEX_SETTINGS"), "SORVEX_SETTINGS is needed"), "[^;]+") do
  local values = {}
  for value in string.gmatch(line, "[^,]+") do values[#values + 1] = tonumber(value) end
  chosen[#chosen + 1] = values
end

ARDOUR.config():set_processor_usage(tonumber(os.getenv("SORVEX_THREADS") or "1"))
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Sine Sweep Swell")
AudioEngine:set_buffer_size(1024)
AudioEngine:set_sample_rate(44100)
assert(AudioEngine:start() == 0, "the audio engine did not start")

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
  local s = assert(create_session(sessionDir, "sorvex", 44100), "no session")
  local tracks = {}
  for i = 1, #chosen do
    tracks[i] = s:new_audio_track(2, 2, nil, 1, "t" .. i, ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true):front()
  end
  -- New tracks are connected to the master bus by a background thread.
  for _ = 1, 50 do
    local connected = true
    for _, t in ipairs(tracks) do
      connected = connected and t:output():nth(0):connected() and t:output():nth(1):connected()
    end
    if connected then break end
    ARDOUR.LuaAPI.usleep(100000)
  end
  for _, t in ipairs(tracks) do t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
  s:maybe_enable_record(false)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(3000000)
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  for _, t in ipairs(tracks) do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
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

local s = assert(load_session(sessionDir, "sorvex"), "the session did not load")
local tracks = {}
for i = 1, #chosen do tracks[i] = assert(s:route_by_name("t" .. i):to_track(), "no track t" .. i) end
checkPlugins(tracks)
-- With the transport stopped a track monitors its live input; monitoring the
-- disk instead keeps the test signal out of the plug-ins before the export.
for _, t in ipairs(tracks) do
  t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
end

local alone = tonumber(os.getenv("SORVEX_TRACK"))
local active = os.getenv("SORVEX_KIND") == "processed"
local startSample, endSample = nil, 0
for i, t in ipairs(tracks) do
  t:mute_control():set_value(i == alone and 0 or 1, PBD.GroupControlDisposition.NoGroup)
  local plugin = t:nth_plugin(0)
  if active then plugin:activate() else plugin:deactivate() end
  for r in t:playlist():region_list():iter() do
    startSample = math.min(startSample or r:position():samples(), r:position():samples())
    endSample = math.max(endSample, r:position():samples() + r:length():samples())
  end
end
assert(startSample and endSample > startSample, "nothing was recorded")
ARDOUR.LuaAPI.usleep(500000)

local e = s:simple_export()
e:set_range(startSample, endSample)
e:set_folder(assert(os.getenv("SORVEX_OUT"), "SORVEX_OUT is needed"))
e:set_name("export")
assert(e:set_preset("5e0f1c2a-0001-4000-8000-50727665780a"), "the export preset is missing")
assert(e:check_outputs(), "nothing to export")
assert(e:run_export(), "the export failed")
ARDOUR.LuaAPI.usleep(200000)
-- Ardour 7 aborts in session teardown now and then after an export (heap
-- corruption; it does so as well with a bare VST plug-in that only copies its
-- input): the export is complete, so the run ends here without tearing down.
print("step export done")
io.stdout:flush()
os.exit(0)
