#include "bridge/PageState.h"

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
    if (settings.loop)
        object["loop"] = {{"bpm", static_cast<double>(settings.loop->bpm)},
                          {"sliceBeats", static_cast<double>(settings.loop->slice_beats)}};
    return object;
}

nlohmann::json page_state_json(const PageState& state)
{
    nlohmann::json json = {{"loading", state.loading}};
    if (state.sample)
        json["config"] = sample_settings_json(*state.sample);
    return json;
}

uint64_t read_id(const nlohmann::json& value)
{
    // The library would read true as 1; an id must be a number.
    if (value.is_boolean())
        throw nlohmann::json::type_error::create(302, "type must be number, but is boolean", &value);
    // A float outside the id range would make the conversion undefined.
    if (value.is_number_float() && !(value.get<double>() > -1.0 && value.get<double>() < 18446744073709551616.0))
        throw nlohmann::json::out_of_range::create(406, "sample id out of range", &value);
    return value.get<uint64_t>();
}

SampleSettings sample_settings_from_json(const nlohmann::json& payload)
{
    SampleSettings settings;
    settings.sample_id = read_id(payload.at("sampleId"));
    settings.audio_id = payload.at("audioId").get<std::string>();
    settings.envelope.attack = payload.at("attack").get<float>();
    settings.envelope.release = payload.at("release").get<float>();
    settings.detune = payload.at("detune").get<float>();
    settings.reversed = payload.at("reversed").get<bool>();
    settings.stretch = payload.at("stretch").get<float>();
    if (payload.contains("loop"))
    {
        const auto& loop = payload.at("loop");
        settings.loop = LoopSettings{loop.at("bpm").get<float>(), loop.at("sliceBeats").get<float>()};
    }
    return settings;
}
} // namespace vantrel
