/*
 * Turns the plug-in's settings and state into the JSON the page reads, and parts of that JSON back
 * into settings. page_state_json puts the whole together from the player's and the sample's
 * objects. Choices travel as names, and the readers look a name up through the same functions that
 * write it, so each spelling stands in one place. Reading throws on a missing field or an unknown
 * name rather than filling in a value.
 */
#include "bridge/PageState.h"

#include "bridge/JsonNumber.h"

#include <initializer_list>
#include <stdexcept>

namespace vantrel
{
nlohmann::json sample_settings_json(const SampleSettings& settings)
{
    nlohmann::json object = {
        {"sampleId", settings.sample_id},
        {"audioId", settings.audio_id},
        {"attack", static_cast<double>(settings.envelope.attack)},
        {"release", static_cast<double>(settings.envelope.release)},
        {"detune", static_cast<double>(settings.detune)},
        {"stretch", static_cast<double>(settings.stretch)},
        {"reversed", settings.reversed},
    };
    // An unset loop or trim is left out rather than written as null; sample_settings_from_json
    // tests for the loop by its presence.
    if (settings.loop)
        object["loop"] = {{"bpm", static_cast<double>(settings.loop->bpm)},
                          {"sliceBeats", static_cast<double>(settings.loop->slice_beats)}};
    object["sliceMode"] = slice_mode_name(settings.slice_mode);
    object["sensitivity"] = static_cast<double>(settings.sensitivity);
    object["markers"] = settings.markers;
    if (settings.trim)
        object["trim"] = {{"start", settings.trim->start}, {"end", settings.trim->end}};
    object["rootNote"] = settings.root_note;
    return object;
}

const char* slice_mode_name(SliceMode mode)
{
    // There is no default case, so a compiler can warn when a new mode is not handled. A value
    // outside the enum falls through to "beats".
    switch (mode)
    {
        case SliceMode::transients: return "transients";
        case SliceMode::manual: return "manual";
        case SliceMode::beats: break;
    }
    return "beats";
}

const char* play_mode_name(PlayMode mode)
{
    return mode == PlayMode::to_end ? "to-end" : "gate";
}

const char* slice_voices_name(SliceVoices voices)
{
    return voices == SliceVoices::mono ? "mono" : "poly";
}

const char* quality_name(Quality quality)
{
    return quality == Quality::high ? "high" : "standard";
}

namespace
{
template <typename Choice>
Choice choice_of(const std::string& name, const char* (*name_of)(Choice), std::initializer_list<Choice> choices)
{
    // Compares the text exactly, case included. For "to-end", gate gives "gate" and is passed
    // over, then to_end matches.
    for (const Choice choice : choices)
        if (name == name_of(choice))
            return choice;
    // This is a std::exception, the type PageSocket::on_message catches.
    throw std::invalid_argument("unknown choice");
}
} // namespace

PlayMode play_mode_of(const std::string& name)
{
    return choice_of(name, &play_mode_name, {PlayMode::gate, PlayMode::to_end});
}

SliceVoices slice_voices_of(const std::string& name)
{
    return choice_of(name, &slice_voices_name, {SliceVoices::poly, SliceVoices::mono});
}

Quality quality_of(const std::string& name)
{
    return choice_of(name, &quality_name, {Quality::standard, Quality::high});
}

SliceMode slice_mode_of(const std::string& name)
{
    // A new mode has to be added here as well as in slice_mode_name, or it could be written but
    // not read back.
    return choice_of(name, &slice_mode_name, {SliceMode::beats, SliceMode::transients, SliceMode::manual});
}

nlohmann::json player_settings_json(const PlayerSettings& player)
{
    return {
        {"gain", static_cast<double>(player.gain_db)},  {"velocity", static_cast<double>(player.velocity_percent)},
        {"playMode", play_mode_name(player.play_mode)}, {"sliceVoices", slice_voices_name(player.slice_voices)},
        {"quality", quality_name(player.quality)},
    };
}

nlohmann::json page_state_json(const PageState& state)
{
    nlohmann::json json = {{"loading", state.loading}, {"player", player_settings_json(state.player)}};
    // Without a sample there is no "config" at all; "loading" and "player" are there either way.
    if (state.sample)
    {
        auto config = sample_settings_json(*state.sample);
        if (state.sample->loop && !state.slices.empty())
            config["slices"] = state.slices;
        // A duration of zero is left out, so the page must not count on the field.
        if (state.duration > 0.0)
            config["duration"] = state.duration;
        json["config"] = std::move(config);
    }
    return json;
}

// The float test is written as a negated range so that NaN, which fails every comparison, is
// refused as well. The upper bound is 2 to the 64th, one more than the largest id.
uint64_t read_id(const nlohmann::json& value)
{
    // The library would read true as 1; an id must be a number.
    if (value.is_boolean())
        throw nlohmann::json::type_error::create(302, "type must be number, but is boolean", &value);
    // A float outside the id range would make the conversion undefined.
    if (value.is_number_float() && !(value.get<double>() > -1.0 && value.get<double>() < 18446744073709551616.0))
        throw nlohmann::json::out_of_range::create(406, "sample id out of range", &value);
    // Floats are cut towards zero, so 7.9 reads as 7 and -0.5 as 0. A string or null throws the
    // library's type error here.
    return value.get<uint64_t>();
}

// Reads fewer fields than sample_settings_json writes: slice mode, sensitivity, markers, trim and
// root note keep the values a new SampleSettings has.
SampleSettings sample_settings_from_json(const nlohmann::json& payload)
{
    SampleSettings settings;
    // Every field but the loop is required, as at() throws when a key is missing; the caller then
    // gets no half-filled settings.
    settings.sample_id = read_id(payload.at("sampleId"));
    settings.audio_id = payload.at("audioId").get<std::string>();
    settings.envelope.attack = json_float(payload.at("attack"));
    settings.envelope.release = json_float(payload.at("release"));
    settings.detune = json_float(payload.at("detune"));
    settings.reversed = payload.at("reversed").get<bool>();
    settings.stretch = json_float(payload.at("stretch"));
    // A loop that is present must be complete: null, or an object without "bpm" or "sliceBeats",
    // throws.
    if (payload.contains("loop"))
    {
        const auto& loop = payload.at("loop");
        settings.loop = LoopSettings{json_float(loop.at("bpm")), json_float(loop.at("sliceBeats"))};
    }
    return settings;
}
} // namespace vantrel
