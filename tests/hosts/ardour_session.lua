-- Drives a headless Ardour session around the plug-in for ardour_test.sh (run by ardour7-lua).
-- Every check fails through error(), which makes ardour7-lua exit with status 1.
--   create SESSION_DIR NAME lv2|vst3 PLUGIN_ID  a MIDI track with the plug-in, one long note and
--                                               a Gain automation lane; saved
--   render SESSION_DIR NAME lv2|vst3 EXPORT_DIR  exports the note, then sets other parameters; saved
--   reopen SESSION_DIR NAME lv2|vst3             the saved parameters and the lane came back
--   round-trips SESSION_DIR NAME lv2|vst3 ROUNDS every parameter set at random, the session
--                                               saved, the parameters set again and the saved
--                                               session loaded: each comes back as Ardour shows it
--   create-slices SESSION_DIR NAME lv2|vst3 PLUGIN_ID NOTES  a MIDI track with the plug-in and
--                                               NOTES short notes, keys 61 up, one a beat from
--                                               the second beat on; saved
--   export SESSION_DIR NAME lv2|vst3 EXPORT_DIR BEATS save|keep  exports BEATS beats once the
--                                               sample is loaded; saved with save

local mode, folder, name, plugin_format = arg[1], arg[2], arg[3], arg[4]

-- 120 bpm, Ardour's default, which create checks: a beat is half a second.
local ticks_per_beat = 1920
local length_beats = 4
local drop_beats = 2
local rate = 48000
local length_samples = length_beats * rate // 2

local parameter_names = {
	"Attack", "Release", "Detune", "Stretch", "Slice length", "Reverse", "Gain", "Velocity", "Play mode",
	"Slices", "Quality", "Slice mode", "Sensitivity",
}

-- A value a quarter of the way up the range and the top of the range: both differ from the
-- defaults (Attack 0 s, Play mode "Gate").
local changed = {
	-- Far along the travel, so the attack lasts seconds in either format (Ardour shows an
	-- LV2 control in seconds, a VST3 one normalised, on the parameter's skewed travel).
	{ name = "Attack", value = function (ac) return ac:lower () + 0.8 * (ac:upper () - ac:lower ()) end },
	{ name = "Play mode", value = function (ac) return ac:upper () end },
}

local function check (condition, message)
	if not condition then error (message, 2) end
end

local function beats (n)
	return Temporal.timepos_t.from_ticks (math.floor (n * ticks_per_beat))
end

local function plugin_insert ()
	local track = Session:route_by_name ("synth")
	check (not track:isnil (), "the session has no track named synth")
	local proc = track:nth_plugin (0)
	check (not proc:isnil (), "the track has no plug-in")
	check (proc:display_name () == "Vantrel", "the track's plug-in is " .. proc:display_name ())
	check (proc:to_insert ():is_instrument (), "the plug-in is not an instrument")
	return proc
end

-- The plug-in's controls Ardour offers for automation, by the name Ardour shows. A VST3
-- parameter is a plug-in control; JUCE's LV2 parameters are LV2 properties (patch:Set), whose
-- control is named by URI (its label is the name) and whose automation type Lua does not
-- name: the insert offers nothing but its plug-in's, so none is filtered out.
local function automatable (proc)
	local auto = proc:to_automatable ()
	local controls = {}
	for param in auto:all_automatable_params ():iter () do
		local ac = auto:automation_control (param, false)
		if not ac:isnil () then
			local label = ac:desc ().label
			controls[label ~= "" and label or ac:name ()] = ac
		end
	end
	return controls
end

local function control (controls, wanted)
	local ac = controls[wanted]
	check (ac ~= nil, "Ardour offers no automatable parameter named " .. wanted)
	return ac
end

-- Within a thousandth of the control's range: what the plug-in snaps to its grid still matches.
local function near (ac, a, b)
	return math.abs (a - b) <= 1e-3 * (ac:upper () - ac:lower ())
end

-- The Gain lane: 0 dB (the default) up to just before the drop, then -60 dB (the bottom, silent).
local function gain_points (gain)
	return {
		{ beats (0), gain:normal () },
		{ beats (drop_beats - 1 / 128), gain:normal () },
		{ beats (drop_beats), gain:lower () },
	}
end

local function save ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
end

local function beats_of_note (n)
	return Temporal.Beats (math.floor (n), math.floor ((n % 1) * ticks_per_beat))
end

-- A new session with the plug-in on a MIDI track and one MIDI region of region_beats beats
-- holding notes, each { start beat, length in beats, key }.
local function new_track_with_notes (plugin_id, notes, region_beats)
	check (create_session (folder, name, rate), "no session was created in " .. folder)
	local tempo = Temporal.TempoMap.read ():tempo_at (Temporal.timepos_t (0)):quarter_notes_per_minute ()
	check (tempo == 120, "the new session's tempo is " .. tempo)

	local type = plugin_format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
	local info = ARDOUR.LuaAPI.new_plugin_info (plugin_id, type)
	check (not info:isnil (), "Ardour does not know the plug-in " .. plugin_id)
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "synth",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	check (tracks:size () == 1, "no MIDI track was made")
	local track = tracks:front ()
	local proc = plugin_insert ()
	print ("loaded on a MIDI track: " .. proc:display_name ())

	-- Lua cannot make a MIDI region from nothing: bouncing the still empty track makes one.
	local region = track:bounce_range (0, region_beats * rate // 2, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (),
		false, "note")
	check (not region:isnil () and region:data_type ():to_string () == "midi", "no MIDI region was made")
	local model = region:to_midiregion ():model ()
	local diff = model:new_note_diff_command ("note")
	for _, note in ipairs (notes) do
		diff:add (ARDOUR.LuaAPI.new_noteptr (0, beats_of_note (note[1]), beats_of_note (note[2]), note[3], 127))
	end
	model:apply_diff_command_as_commit (Session, diff)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
	return proc
end

local function create (plugin_id)
	local proc = new_track_with_notes (plugin_id, { { 0, length_beats, 60 } }, length_beats)

	local controls = automatable (proc)
	for _, wanted in ipairs (parameter_names) do
		control (controls, wanted)
		print ("automatable: " .. wanted)
	end

	local gain = control (controls, "Gain")
	local list = gain:alist ()
	for _, point in ipairs (gain_points (gain)) do
		list:add (point[1], point[2], false, true)
	end
	gain:set_automation_state (ARDOUR.AutoState.Play)
	save ()
end

-- Ardour 7.3's export corrupts its heap, which shows when Ardour frees the export's objects
-- at the end of the export or as the session closes (ardour_test.sh runs such a step
-- again). Kept here, the export object is not also collected while the session is open.
local exporter

local function export_range (export_folder, samples)
	exporter = Session:simple_export ()
	local export = exporter
	-- Ardour's "WAV @ session-rate" preset: 16-bit WAV at the session's rate.
	check (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
	export:set_folder (export_folder)
	export:set_name ("render")
	export:set_range (0, samples or length_samples)
	check (export:run_export (), "the export failed")
end

-- The restored state names a cached sample, which the plug-in prepares on a thread of its
-- own. Export renders faster than real time, so it waits until the plug-in's log (this
-- program's own output, named by ardour_test.sh) says the sample is in and loaded.
local function wait_until_the_sample_plays ()
	local log = os.getenv ("VANTREL_HOST_LOG")
	for _ = 1, 600 do
		local file = io.open (log, "r")
		if file then
			local text = file:read ("a")
			file:close ()
			local hit = text:find ("Cache HIT: sample", 1, true)
			if hit and text:find ("published config update: loading: false", hit, true) then
				return
			end
		end
		ARDOUR.LuaAPI.usleep (100000)
	end
	error ("the plug-in did not load its sample within 60 s")
end

local function render (export_folder)
	check (load_session (folder, name), "the session did not load")
	local proc = plugin_insert ()
	wait_until_the_sample_plays ()

	export_range (export_folder)
	print ("exported " .. length_beats .. " beats")

	local controls = automatable (proc)
	for _, entry in ipairs (changed) do
		local ac = control (controls, entry.name)
		ac:set_value (entry.value (ac), PBD.GroupControlDisposition.NoGroup)
		check (near (ac, ac:get_value (), entry.value (ac)), entry.name .. " did not take its new value")
		print ("set " .. entry.name .. " = " .. ac:get_value ())
	end
	-- Saved at once: the state holds what the host set, prepared or not. With LV2, Ardour
	-- 7.3 sometimes crashes saving right after it set a property (its butler frees what
	-- the set left behind meanwhile), so there it waits.
	if plugin_format == "lv2" then
		ARDOUR.LuaAPI.usleep (1000000)
	end
	save ()
end

local function reopen (export_folder)
	check (load_session (folder, name), "the saved session did not load")
	local controls = automatable (plugin_insert ())
	for _, entry in ipairs (changed) do
		local ac = control (controls, entry.name)
		-- Ardour 7.3 saves no value for an LV2 property; once the plug-in has restored its
		-- state (which holds them), Ardour's property controls still read their defaults.
		-- Only a VST3 control's value can be checked here.
		if plugin_format == "vst3" then
			check (near (ac, ac:get_value (), entry.value (ac)),
				entry.name .. " came back as " .. ac:get_value () .. ", saved as " .. entry.value (ac))
		end
		print ("restored " .. entry.name .. " = " .. ac:get_value ())
	end

	local gain = control (controls, "Gain")
	check (gain:automation_state () == ARDOUR.AutoState.Play, "the Gain lane no longer plays")
	local expected = gain_points (gain)
	local index = 0
	for event in gain:alist ():events ():iter () do
		index = index + 1
		local point = expected[index]
		check (point ~= nil and event.when:str () == point[1]:str () and near (gain, event.value, point[2]),
			"Gain point " .. index .. " came back as " .. event.when:str () .. " = " .. event.value)
	end
	check (index == #expected, "the Gain lane came back with " .. index .. " points")
	print ("restored the Gain lane: " .. index .. " points, playing")

	-- What the plug-in itself plays with, whatever Ardour's controls show.
	wait_until_the_sample_plays ()
	export_range (export_folder)
	print ("exported after reopening")
end

-- A value for a control, uniform over its range; a switch or a choice on one of its steps,
-- as a host's own controls set them.
-- Choices of more than two whose steps a VST3 control does not show: one of their steps,
-- as a host's menu of them would set.
local choices = { ["Slice mode"] = 3 }

local function random_value (ac, name)
	local desc = ac:desc ()
	if desc.toggled or desc.enumeration or desc.integer_step then
		return math.random (math.floor (ac:lower () + 0.5), math.floor (ac:upper () + 0.5))
	end
	if choices[name] then
		return ac:lower () + (math.random (choices[name]) - 1) / (choices[name] - 1) * (ac:upper () - ac:lower ())
	end
	return ac:lower () + math.random () * (ac:upper () - ac:lower ())
end

-- Where a value sits in its control's range, from 0 to 1.
local function travel (ac, value)
	return (value - ac:lower ()) / (ac:upper () - ac:lower ())
end

-- Short notes for the slices, keys 61 up (60 plays the slice at the start of the audio),
-- one a beat from the second beat on: each ends long before the next slice would sound.
local function create_slices (plugin_id, count)
	local notes = {}
	for i = 1, count do
		notes[i] = { i, 1 / 4, 60 + i }
	end
	new_track_with_notes (plugin_id, notes, count + 2)
	print ("loaded with " .. count .. " slice notes")
	save ()
end

local function export_when_loaded (export_folder, export_beats, then_save)
	check (load_session (folder, name), "the session did not load")
	plugin_insert ()
	wait_until_the_sample_plays ()
	export_range (export_folder, export_beats * rate // 2)
	print ("exported " .. export_beats .. " beats")
	if then_save == "save" then
		save ()
	end
end

local function round_trips (rounds)
	math.randomseed (20261218)
	for round = 1, rounds do
		check (load_session (folder, name), "the session did not load")
		local controls = automatable (plugin_insert ())
		for _, wanted in ipairs (parameter_names) do
			local ac = control (controls, wanted)
			ac:set_value (random_value (ac, wanted), PBD.GroupControlDisposition.NoGroup)
		end
		-- The engine hands the values to the plug-in in its next cycles.
		ARDOUR.LuaAPI.usleep (500000)
		local saved = {}
		for _, wanted in ipairs (parameter_names) do
			local ac = control (controls, wanted)
			saved[wanted] = travel (ac, ac:get_value ())
		end
		save ()
		for _, wanted in ipairs (parameter_names) do
			local ac = control (controls, wanted)
			ac:set_value (random_value (ac, wanted), PBD.GroupControlDisposition.NoGroup)
		end
		ARDOUR.LuaAPI.usleep (500000)
		close_session ()

		check (load_session (folder, name), "the saved session did not load")
		-- An LV2 host hears of the restored values from the plug-in's next cycles.
		ARDOUR.LuaAPI.usleep (1000000)
		controls = automatable (plugin_insert ())
		for _, wanted in ipairs (parameter_names) do
			local ac = control (controls, wanted)
			local now = travel (ac, ac:get_value ())
			check (math.abs (now - saved[wanted]) <= 0.1,
				"round " .. round .. ": " .. wanted .. " came back as " .. now .. ", saved as " .. saved[wanted])
		end
		print ("restored round " .. round .. ": every parameter as saved")
		close_session ()
	end
end

if mode == "create" then
	create (arg[5])
elseif mode == "render" then
	render (arg[5])
elseif mode == "reopen" then
	reopen (arg[5])
elseif mode == "create-slices" then
	create_slices (arg[5], tonumber (arg[6]))
elseif mode == "export" then
	export_when_loaded (arg[5], tonumber (arg[6]), arg[7])
elseif mode == "round-trips" then
	round_trips (tonumber (arg[5]))
	os.exit (0)
else
	error ("unknown mode " .. tostring (mode))
end
close_session ()
os.exit (0)
