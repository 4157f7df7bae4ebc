/*
 * Converts sample configs between the protobuf messages the plug-in keeps and the JSON the page
 * uses, and builds the state the page is sent. Both directions share one set of keys, in which
 * slice_steps is called sliceBeats, and a config without a loop has no loop key.
 */
#include "editor/UiState.h"

#include "plugin/PluginProcessor.h"

namespace vantrel
{
nlohmann::json sample_config_json(const SampleConfig& config)
{
    nlohmann::json object = {
        {"sampleId", config.id()},
        {"audioId", config.audio_id()},
        {"attack", static_cast<double>(config.attack())},
        {"release", static_cast<double>(config.release())},
        {"detune", static_cast<double>(config.detune())},
        {"stretch", static_cast<double>(config.stretch())},
        {"reversed", config.reversed()},
    };
    if (config.has_loop())
        object["loop"] = {{"bpm", static_cast<double>(config.loop().bpm())},
                          {"sliceBeats", static_cast<double>(config.loop().slice_steps())}};
    return object;
}

uint64_t read_id(const nlohmann::json& value)
{
    // The library would read true as 1; an id must be a number.
    if (value.is_boolean())
        throw nlohmann::json::type_error::create(302, "type must be number, but is boolean", &value);
    // A float outside the id range would make the conversion undefined.
    if (value.is_number_float() && !(value.get<double>() > -1.0 && value.get<double>() < 18446744073709551616.0))
        throw nlohmann::json::out_of_range::create(406, "sample id out of range", &value);
    // A float that passed the check is cut towards zero: 7.9 gives 7 and -0.5 gives 0. NaN fails
    // the range test above, and a string throws here.
    return value.get<uint64_t>();
}

SampleConfig sample_config_from_json(const nlohmann::json& payload)
{
    SampleConfig config;
    // at() throws when a key is missing, so every field except the loop is required.
    config.set_id(read_id(payload.at("sampleId")));
    config.set_audio_id(payload.at("audioId").get<std::string>());
    config.set_attack(payload.at("attack").get<float>());
    config.set_release(payload.at("release").get<float>());
    config.set_detune(payload.at("detune").get<float>());
    config.set_reversed(payload.at("reversed").get<bool>());
    config.set_stretch(payload.at("stretch").get<float>());
    if (payload.contains("loop"))
    {
        const auto& loop = payload.at("loop");
        // mutable_loop() creates the loop, so has_loop() becomes true only for a payload that
        // carries one.
        config.mutable_loop()->set_bpm(loop.at("bpm").get<float>());
        config.mutable_loop()->set_slice_steps(loop.at("sliceBeats").get<float>());
    }
    return config;
}

nlohmann::json AudioPluginAudioProcessor::ui_state()
{
    const std::scoped_lock lock(config_mutex);
    nlohmann::json state = {{"loading", loading.load()}};
    const bool has_sample = plugin_config.has_loaded_sample() && plugin_config.loaded_sample().id() != 0;
    // An id of 0 counts as no sample, and config is then left out unless a load is running. During
    // a load the page gets published_config in place of the loaded sample.
    if (loading.load() || has_sample)
        state["config"] = sample_config_json(loading.load() ? published_config : plugin_config.loaded_sample());
    return state;
}
} // namespace vantrel
