-- What every Ardour scenario step does, for session.lua (the VST edition) and
-- lv2_session.lua (the LV2 edition): the settings from the environment, the
-- dummy backend, recording the test signal, exporting one range.
local common = {}

-- One line of numbers per track: "v,v,v;v,v,v".
function common.settings()
  local chosen = {}
  for line in string.gmatch(assert(os.getenv("SORVEX_SETTINGS"), "SORVEX_SETTINGS is needed"), "[^;]+") do
    local values = {}
    for value in string.gmatch(line, "[^,]+") do values[#values + 1] = tonumber(value) end
    chosen[#chosen + 1] = values
  end
  return chosen
end

-- The dummy backend's test signal, in cycles of 1024 samples.
function common.startEngine(rate)
  AudioEngine:set_backend("None (Dummy)", "", "")
  AudioEngine:set_device_name("Sine Sweep Swell")
  AudioEngine:set_buffer_size(1024)
  AudioEngine:set_sample_rate(rate)
  assert(AudioEngine:start() == 0, "the audio engine did not start")
end

-- A new session at `rate` with `count` stereo tracks, each holding three
-- seconds of the test signal.
function common.recordTracks(sessionDir, rate, count)
  local s = assert(create_session(sessionDir, "sorvex", rate), "no session")
  local tracks = {}
  for i = 1, count do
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
  -- Three seconds of the session's time, however long a busy machine takes
  -- to run them.
  local wanted = 3 * rate
  for _ = 1, 1200 do
    ARDOUR.LuaAPI.usleep(100000)
    if s:transport_sample() >= wanted + rate / 10 then break end
  end
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  for _, t in ipairs(tracks) do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
  local first, last = common.recordedRange(tracks)
  assert(last - first >= wanted, "recorded " .. (last - first) .. " samples of " .. wanted)
  return s, tracks
end

-- The saved session's tracks, monitoring the disk: with the transport stopped
-- a track monitors its live input, which would run the test signal through
-- the plug-ins before the export.
function common.loadTracks(sessionDir, count)
  local s = assert(load_session(sessionDir, "sorvex"), "the session did not load")
  local tracks = {}
  for i = 1, count do
    tracks[i] = assert(s:route_by_name("t" .. i):to_track(), "no track t" .. i)
    tracks[i]:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
  end
  return s, tracks
end

-- The samples the tracks' regions cover.
function common.recordedRange(tracks)
  local startSample, endSample = nil, 0
  for _, t in ipairs(tracks) do
    for r in t:playlist():region_list():iter() do
      startSample = math.min(startSample or r:position():samples(), r:position():samples())
      endSample = math.max(endSample, r:position():samples() + r:length():samples())
    end
  end
  assert(startSample and endSample > startSample, "nothing was recorded")
  return startSample, endSample
end

-- Exports the range as 32-bit float WAV into SORVEX_OUT/export.wav, and ends
-- the run. Ardour 7 aborts in session teardown now and then after an export
-- (heap corruption; it does so as well with a bare VST plug-in that only
-- copies its input): the export is complete, so the run ends without
-- tearing down.
function common.exportAndExit(s, startSample, endSample)
  ARDOUR.LuaAPI.usleep(500000)
  local e = s:simple_export()
  e:set_range(startSample, endSample)
  e:set_folder(assert(os.getenv("SORVEX_OUT"), "SORVEX_OUT is needed"))
  e:set_name("export")
  assert(e:set_preset("5e0f1c2a-0001-4000-8000-50727665780a"), "the export preset is missing")
  assert(e:check_outputs(), "nothing to export")
  assert(e:run_export(), "the export failed")
  ARDOUR.LuaAPI.usleep(200000)
  print("step export done " .. (endSample - startSample) .. " frames")
  io.stdout:flush()
  os.exit(0)
end

return common
